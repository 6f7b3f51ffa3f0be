// One download the user asked for, before the library has seen it.
#pragma once

#include <string>

namespace zarnget {

struct SJob {
  std::wstring url;
  std::wstring output;      // empty: named after the URL
  std::wstring title;       // empty: none
  int format = 0;           // the format number handed to the downloader (set by ResolveJobs)
  std::wstring shownUrl{};  // the URL as zarnget prints it (set by AddConnectionOptions)
  bool resume = false;      // -c: an output that is there is continued (set by AddConnectionOptions)
};

}  // namespace zarnget
