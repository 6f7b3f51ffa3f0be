#include "logger/log_sender.h"

#include "logger/log_rec.h"
#include "sys/locker.h"

#include <vector>

namespace qvl::logger {
namespace {

// Made on first use so that it exists before any static initialiser could log; the
// run-time destroys it only after the library's detach handling has run.
qvl::sync::CLocker& SenderLock() {
  static qvl::sync::CLocker lock;
  return lock;
}

// Senders whose count ran out, kept as empty shells until the module unloads (see the
// header). Guarded by the sender lock; freed by the run-time after the detach handling.
struct SRetiredSenders {
  std::vector<std::unique_ptr<CLogSender>> senders;
};
SRetiredSenders& RetiredSenders() {
  static SRetiredSenders retired;
  return retired;
}

}  // namespace

namespace detail {

std::atomic<CLogSender*> g_logSender{nullptr};

CLogSender* CreateLogSender() {
  auto guard = SenderLock().Guard();
  CLogSender* sender = g_logSender.load(std::memory_order_relaxed);
  if (sender == nullptr) {
    sender = CLogSender::ReviveOrCreateLocked();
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
  if (count == 0 && !retired_) {
    // Only the sender whose count ran out goes; the process-wide pointer is cleared when
    // it is that one, so the next GetLogSender makes a fresh sender.
    if (detail::g_logSender.load(std::memory_order_relaxed) == this) {
      detail::g_logSender.store(nullptr, std::memory_order_release);
    }
    retireLocked();
  }
  return count;
}

void CLogSender::retireLocked() {
  // The threshold goes first: a thread that read the pointer before the release and takes
  // a reference now (under the sender lock) sees it and sends nothing, so no line is ever
  // delivered while the appenders go.
  SetThreshold(0);
  appenders_.Clear();
  retired_ = true;
  RetiredSenders().senders.emplace_back(this);
}

CLogSender* CLogSender::ReviveOrCreateLocked() {
  auto& retired = RetiredSenders().senders;
  for (auto it = retired.begin(); it != retired.end(); ++it) {
    // A shell with a late reference still counted stays retired until that one is dropped.
    if (*(*it)->count_ != 0) continue;
    CLogSender* sender = it->release();
    retired.erase(it);
    sender->retired_ = false;
    *sender->count_ = 1;
    return sender;
  }
  return new CLogSender();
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
  // The sender stops being the process-wide one with its creation reference: records still
  // alive finish on it, and the next GetLogSender makes a fresh one. Were it kept, a second
  // release (the next hrtmp_stop) would drop a record's reference instead.
  detail::g_logSender.store(nullptr, std::memory_order_release);
  return sender->Release();
}

}  // namespace qvl::logger
