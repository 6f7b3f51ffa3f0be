// The numbers read from the current user's registry: the library's two, and the reader
// that the downloader uses for its own values under the same key.
#pragma once

#include "sys/win.h"

namespace qvl::sys {

constexpr const wchar_t* kRegistryKey = L"SOFTWARE\\Quorvel\\ZARN";
constexpr const wchar_t* kLogLevelValue = L"LogLevel";
constexpr const wchar_t* kDownloadThreadsValue = L"DownloadThreads";
constexpr const wchar_t* kPreLaunchWaitValue = L"PreLaunchWait";

// PreLaunchWait's range and default, in milliseconds: the pause a download makes before it
// starts its downloader, in which a stop keeps the downloader from being started at all.
constexpr DWORD kMaxPreLaunchWaitMs = 500;
constexpr DWORD kDefaultPreLaunchWaitMs = 500;

// LogLevel's valid contents: the logger's level numbers, from off to trace. The logger
// checks that its table agrees (log_setup.cpp); the platform layer does not know the logger.
constexpr int kLowestLogLevel = 0;
constexpr int kHighestLogLevel = 6;

// Fetches one REG_DWORD value from a key under HKEY_CURRENT_USER. Returns 0, the Win32 error
// of opening or reading, or ERROR_INVALID_PARAMETER when the value has another type.
DWORD ReadDword(const wchar_t* key, const wchar_t* name, DWORD& value);

// Reads LogLevel (REG_DWORD kLowestLogLevel..kHighestLogLevel). Returns a Win32 code; level changes only on a valid
// value.
DWORD ReadLogLevel(int& level);

// Reads DownloadThreads (REG_DWORD 1..32). Returns 0 when count was set, 13 when out of range.
DWORD ReadDownloadThreads(int& count);

// Reads PreLaunchWait (REG_DWORD 0..kMaxPreLaunchWaitMs). Returns 0 when ms was set, 13 when
// out of range.
DWORD ReadPreLaunchWait(DWORD& ms);

}  // namespace qvl::sys
