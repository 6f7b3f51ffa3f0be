/*
 * Every line the process logs is copied into one process-wide vector, from which tests take
 * snapshots. Install() hooks the appender into the sender once, and it stays there for later
 * tests, so a test calls Clear() to drop what earlier ones left. One mutex guards both the vector
 * and the installed flag.
 */
#include "log_capture.h"

#include "logger/log_appender.h"
#include "logger/log_level.h"
#include "logger/log_sender.h"

#include <mutex>

namespace qvl::itemtest {
namespace {

std::mutex g_mutex;
std::vector<SCapturedLine> g_lines;
bool g_installed = false;

class CCaptureAppender : public qvl::logger::CLogAppender {
 public:
  uint64_t GetAppenderId() override { return 0x7E57; }
  void Append(uint64_t, uint32_t, uint32_t, int32_t level, const wchar_t* tag, const wchar_t* text) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null tag or text is stored as an empty string, because building a std::wstring from null
    // is undefined.
    g_lines.push_back({level, tag != nullptr ? tag : L"", text != nullptr ? text : L""});
  }
};

}  // namespace

void CLogCapture::Install() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed) return;
  qvl::logger::CLogSender* sender = qvl::logger::GetLogSender();
  sender->SetThreshold(qvl::logger::kLevelTrace);
  sender->appenders().AddAppender(new CCaptureAppender());
  g_installed = true;
}

void CLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

std::vector<SCapturedLine> CLogCapture::Lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

std::vector<std::wstring> CLogCapture::Texts(int32_t level) {
  std::vector<std::wstring> texts;
  // Lines() returns a copy and has released the mutex by the time the loop runs.
  for (const SCapturedLine& line : Lines()) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

}  // namespace qvl::itemtest
