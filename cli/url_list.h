// The -i list: one download a line, "URL [OUTPUT [TITLE]]".
//
//   # comment lines and empty lines are skipped
//   rtmp://host/app/one
//   rtmp://host/app/two  "D:\videos\two.flv"  "Episode two"
//   rtmp://host/app/three ""  "A title, default output"
//
// Fields are separated by blanks; a field in double quotes may hold blanks, and inside it
// "" stands for one double quote. Backslashes are plain characters, so Windows paths need
// no escaping.
#pragma once

#include "job.h"

#include <string>
#include <vector>

namespace zarnget {

// Splits one line into its fields. False with a reason for an unterminated quote.
bool SplitListLine(const std::wstring& line, std::vector<std::wstring>& fields, std::wstring& error);

// Parses the text of a whole list. False with "line N: reason" on the first bad line.
bool ParseUrlList(const std::wstring& text, std::vector<SJob>& jobs, std::wstring& error);

// Reads the list file (UTF-8, or UTF-16 with its byte-order mark; "-" is standard input)
// and parses it.
bool ReadUrlList(const std::wstring& path, std::vector<SJob>& jobs, std::wstring& error);

}  // namespace zarnget
