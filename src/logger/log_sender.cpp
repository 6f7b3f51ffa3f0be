#include "logger/log_sender.h"

#include "logger/log_rec.h"
#include "sys/locker.h"

namespace qvl::logger {
namespace {

// Made on first use so that it exists before any static initialiser could log; the
// run-time destroys it only after the library's detach handling has run.
qvl::sync::CLocker& SenderLock() {
  static qvl::sync::CLocker lock;
  return lock;
}

}  // namespace

namespace detail {

std::atomic<CLogSender*> g_logSender{nullptr};

CLogSender* CreateLogSender() {
  auto guard = SenderLock().Guard();
  CLogSender* sender = g_logSender.load(std::memory_order_relaxed);
  if (sender == nullptr) {
    sender = new CLogSender();
    g_logSender.store(sender, std::memory_order_release);
  }
  return sender;
}

}  // namespace detail

CLogSender::CLogSender() : count_(std::make_unique<int64_t>(1)) {}

CLogSender::~CLogSender() { appenders_.Clear(); }

int64_t CLogSender::AddRef() {
  auto guard = SenderLock().Guard();
  return ++*count_;
}

int64_t CLogSender::Release() {
  auto guard = SenderLock().Guard();
  if (*count_ > 0) --*count_;
  const int64_t count = *count_;
  if (count == 0) {
    // Only the sender whose count ran out goes; the process-wide pointer is cleared when
    // it is that one, so the next GetLogSender makes a fresh sender.
    if (detail::g_logSender.load(std::memory_order_relaxed) == this) {
      detail::g_logSender.store(nullptr, std::memory_order_release);
    }
    delete this;
  }
  return count;
}

void CLogSender::Send(const SLogLine& line) { appenders_.AppendToAll(line); }

CLogRec CLogSender::Error(const std::wstring& tag) { return CLogRec(this, kLevelError, tag); }
CLogRec CLogSender::Warning(const std::wstring& tag) { return CLogRec(this, kLevelWarning, tag); }
CLogRec CLogSender::Info(const std::wstring& tag) { return CLogRec(this, kLevelInfo, tag); }
CLogRec CLogSender::Trace(const std::wstring& tag) { return CLogRec(this, kLevelTrace, tag); }

int64_t ReleaseLogSender() {
  auto guard = SenderLock().Guard();
  CLogSender* sender = detail::g_logSender.load(std::memory_order_relaxed);
  if (sender == nullptr) return 0;
  return sender->Release();
}

}  // namespace qvl::logger
