// The abstract log appender: a place where committed lines go. The appender set owns its
// appenders and deletes them through the virtual destructor.
#pragma once

#include <cstdint>

namespace qvl::logger {

class CLogAppender {
 public:
  virtual ~CLogAppender() = default;
  // A constant of the kind of appender.
  virtual uint64_t GetAppenderId() = 0;
  // One committed line, called on the logging thread. tag and text are NUL-terminated;
  // null stands for empty text. Must not block on anything slow and reports nothing.
  virtual void Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level, const wchar_t* tag,
                      const wchar_t* text) = 0;
};

}  // namespace qvl::logger
