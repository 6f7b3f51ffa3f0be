// One line of the log: what a record hands to the sender and what the file appender queues.
#pragma once

#include "logger/log_level.h"

#include <cstdint>
#include <string>

namespace qvl::logger {

struct SLogLine {
  uint64_t time = 0;       // FILETIME of the local wall-clock time of the commit (not UTC)
  uint32_t processId = 0;  // process that made the record
  uint32_t threadId = 0;   // thread that made the record
  int32_t level = kLevelError;
  std::wstring tag;  // component, e.g. "Mgr" or "Item"
  std::wstring text;
};

}  // namespace qvl::logger
