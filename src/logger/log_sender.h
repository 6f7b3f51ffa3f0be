// The process-wide log sender: holds the threshold, decides whether a level is written and
// passes every committed line to its appenders.
//
// Lifetime: created by the first GetLogSender, then kept alive by counted references: one
// for its creation (dropped by ReleaseLogSender) and one per live CLogRec. The last Release
// destroys its appenders (and with them the log file and its writer thread) and retires the
// sender. The sender pointer and the count are guarded by the process-wide sender lock; the
// pointer is also published atomically so that GetLogSender can return an existing sender
// without taking the lock.
//
// GetLogSender hands out no reference, so another host thread may release the sender (in
// hrtmp_stop) between a logging thread's GetLogSender and its record's AddRef. That is why a
// retired sender is not freed: it stays an empty shell with threshold 0, which writes nothing
// and may still be asked and counted. The next GetLogSender revives a shell that nobody counts
// any more instead of making a new one, so there are only ever as many shells as late records
// at one time; the module's unloading frees them.
//
// The threshold is read without a lock by every logging thread and written only while
// logging is being set up.
#pragma once

#include "logger/log_appenders.h"
#include "logger/log_line.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvl::logger {

class CLogRec;

class ILogSenderBase {
 public:
  virtual ~ILogSenderBase() = default;
  virtual int64_t AddRef() = 0;
  virtual int64_t Release() = 0;
  virtual bool IsEnabled(int level) = 0;
  virtual void Send(const SLogLine& line) = 0;
};

class CLogSender final : public ILogSenderBase {
 public:
  // Threshold 0 (nothing is written until configured), count 1, no appenders.
  CLogSender();
  ~CLogSender() override;
  CLogSender(const CLogSender&) = delete;
  CLogSender& operator=(const CLogSender&) = delete;

  // Both under the sender lock. The Release that brings the count to 0 deletes the sender
  // (still under the lock) and clears the process-wide pointer.
  int64_t AddRef() override;
  int64_t Release() override;
  bool IsEnabled(int level) override { return IsLevelEnabled(level); }
  // Delivers line to every appender before it returns, on the calling thread.
  void Send(const SLogLine& line) override;

  // Level 0 and threshold 0 never write; otherwise a signed comparison. Inline and
  // lock-free so that a disabled call site costs next to nothing.
  bool IsLevelEnabled(int level) const noexcept {
    const int32_t threshold = threshold_.load(std::memory_order_relaxed);
    return threshold != 0 && level != 0 && level <= threshold;
  }
  int32_t threshold() const noexcept { return threshold_.load(std::memory_order_relaxed); }
  void SetThreshold(int32_t level) noexcept { threshold_.store(level, std::memory_order_relaxed); }

  CLogAppenders& appenders() noexcept { return appenders_; }

  // With the sender lock held: a retired sender that nobody counts, made fresh (count 1,
  // threshold 0, no appenders), or a new one.
  static CLogSender* ReviveOrCreateLocked();

  // Records of this sender at the levels the library logs.
  CLogRec Error(const std::wstring& tag);
  CLogRec Warning(const std::wstring& tag);
  CLogRec Info(const std::wstring& tag);
  CLogRec Trace(const std::wstring& tag);

 private:
  CLogAppenders appenders_;
  std::atomic<int32_t> threshold_{0};
  // Sets the threshold to 0, deletes the appenders and keeps the shell (see above).
  void retireLocked();

  std::unique_ptr<int64_t> count_;  // guarded by the sender lock
  bool retired_ = false;            // guarded by the sender lock
};

namespace detail {
// The process-wide sender; written only under the sender lock.
extern std::atomic<CLogSender*> g_logSender;
// GetLogSender's path when no sender exists: creates one under the sender lock.
CLogSender* CreateLogSender();
}  // namespace detail

// The process-wide sender, created on first use; no reference is taken for the caller.
inline CLogSender* GetLogSender() {
  CLogSender* sender = detail::g_logSender.load(std::memory_order_acquire);
  return sender != nullptr ? sender : detail::CreateLogSender();
}

// Drops the creation reference and clears the process-wide pointer at once; records still
// alive keep the old sender until they end. Returns the count left (0 when there was no
// sender).
int64_t ReleaseLogSender();

}  // namespace qvl::logger
