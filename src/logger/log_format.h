// The text form of a log line as the log file holds it:
//
//   [hh:mm:ss:mmm] [LEVEL] [pid] [tid] [Tag] text
//
// The time is the line's local time without a date; ids are decimal with at least four
// digits; the text goes in unchanged (line feeds inside it included).
#pragma once

#include "logger/log_line.h"

#include <cstdint>
#include <string>

namespace qvl::logger {

// "hh:mm:ss:mmm" of a FILETIME value.
std::wstring FormatTime(uint64_t time);

// Appends the formatted line, without an ending line feed, to out.
void FormatLine(const SLogLine& line, std::wstring& out);

}  // namespace qvl::logger
