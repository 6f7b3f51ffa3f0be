// An appender for tests that keeps every line it receives and tells when it is deleted.
#pragma once

#include "logger/log_appender.h"
#include "logger/log_line.h"
#include "sys/safe_data.h"

#include <atomic>
#include <vector>

namespace qvl::logger::testing {

using CapturedLines = qvl::sync::CSafeData<std::vector<SLogLine>>;

class CaptureAppender : public CLogAppender {
 public:
  // lines (and deleted, if given) outlive the appender: the appender set deletes the
  // appender, the test reads what it left behind.
  explicit CaptureAppender(CapturedLines& lines, std::atomic<bool>* deleted = nullptr)
      : lines_(lines), deleted_(deleted) {}
  ~CaptureAppender() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }

  uint64_t GetAppenderId() override { return 99; }
  void Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level, const wchar_t* tag,
              const wchar_t* text) override {
    SLogLine line;
    line.time = time;
    line.processId = processId;
    line.threadId = threadId;
    line.level = level;
    line.tag = tag != nullptr ? tag : L"";
    line.text = text != nullptr ? text : L"";
    lines_.update([&line](std::vector<SLogLine>& lines) { lines.push_back(line); });
  }

 private:
  CapturedLines& lines_;
  std::atomic<bool>* deleted_;
};

}  // namespace qvl::logger::testing
