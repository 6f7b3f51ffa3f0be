// Critical-section locks. Entering a section always yields a guard that leaves it, so
// EnterCriticalSection / LeaveCriticalSection appear only in locker.cpp.
#pragma once

#include "sys/win.h"

namespace qvl::sync {

// Scope guard returned by every Lock() below; leaves the lock when it goes out of scope.
template <typename Lockable>
class [[nodiscard]] LockGuard {
 public:
  explicit LockGuard(Lockable& lock) : lock_(&lock) { lock_->Lock(); }
  ~LockGuard() { lock_->Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lockable* lock_;
};

// A plain RAII critical section (non-virtual). Reentrant for the owning thread.
class CriticalSection {
 public:
  CriticalSection() noexcept;
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock() noexcept;
  void Unlock() noexcept;
  bool TryLock() noexcept;

  [[nodiscard]] LockGuard<CriticalSection> Guard() noexcept { return LockGuard<CriticalSection>(*this); }

 private:
  CRITICAL_SECTION section_;
};

// The lock object of the logger (sender lock, file lock): a critical section with
// virtual operations, and so a virtual destructor.
class CLocker {
 public:
  CLocker() noexcept = default;
  virtual ~CLocker() = default;
  CLocker(const CLocker&) = delete;
  CLocker& operator=(const CLocker&) = delete;

  virtual void Lock() noexcept { section_.Lock(); }
  virtual void Unlock() noexcept { section_.Unlock(); }
  virtual bool TryLock() noexcept { return section_.TryLock(); }

  [[nodiscard]] LockGuard<CLocker> Guard() noexcept { return LockGuard<CLocker>(*this); }

 private:
  CriticalSection section_;
};

}  // namespace qvl::sync
