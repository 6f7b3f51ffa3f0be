// An appender for tests that keeps every line it receives.
#pragma once

#include "logger/log_appender.h"
#include "logger/log_line.h"
#include "sys/safe_data.h"

#include <vector>

namespace qvl::logger::testing {

class CaptureAppender final : public CLogAppender {
 public:
  // lines outlives the appender: the appender set deletes the appender, the test reads the lines.
  explicit CaptureAppender(qvl::sync::CSafeData<std::vector<SLogLine>>& lines) : lines_(lines) {}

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
  qvl::sync::CSafeData<std::vector<SLogLine>>& lines_;
};

}  // namespace qvl::logger::testing
