// The seven log levels and their five-letter names, as the log file prints them.
#pragma once

namespace qvl::logger {

enum LogLevel : int {
  kLevelOff = 0,
  kLevelFatal = 1,
  kLevelError = 2,
  kLevelWarning = 3,
  kLevelInfo = 4,
  kLevelDebug = 5,
  kLevelTrace = 6,
};

constexpr const wchar_t* kLevelNames[] = {L"OFFFF", L"FATAL", L"ERROR", L"WARNG", L"INFRM", L"DEBUG", L"TRACE"};

constexpr bool IsValidLevel(int level) { return level >= kLevelOff && level <= kLevelTrace; }

// The level's name, or "XXXXX" for a number outside the table.
constexpr const wchar_t* LevelName(int level) { return IsValidLevel(level) ? kLevelNames[level] : L"XXXXX"; }

}  // namespace qvl::logger
