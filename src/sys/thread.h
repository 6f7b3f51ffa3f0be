// A thread wrapper that runs an IThreadFunction and signals when the body has finished.
//
// Owners stop their thread by waiting on finishedEvent(), which the thread sets as the
// last thing its body does. Waiting on that event, not on the thread's exit, keeps a stop
// safe while the loader lock is held (library unload): the thread sets it through
// SignallingThreadStart, so no instruction of this module runs after the signal.
#pragma once

#include "sys/module.h"
#include "sys/thread_exit.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <process.h>

#include <atomic>

namespace qvl::sys {

class IThreadFunction {
 public:
  virtual ~IThreadFunction() = default;
  virtual void Run(int argument) = 0;
};

// Start() results.
constexpr DWORD kThreadStarted = 0;
constexpr DWORD kThreadNoFunction = ERROR_INVALID_PARAMETER;  // 87
constexpr DWORD kThreadBusy = ERROR_BUSY;                     // 170
constexpr DWORD kThreadNotCreated = ERROR_BAD_ENVIRONMENT;    // 10

// A thread that has set its finished event still leaves through the system's thread exit.
// Outside the unload (no loader lock is held) that is awaited too, for at most a second, so
// that a host ending its process right after hrtmp_stop meets no thread of ours half way out:
// Wine 8 crashes on such a thread at process exit. Under the loader lock only the event counts.
inline void AwaitThreadExit(HANDLE thread) noexcept {
  constexpr DWORD kThreadExitWaitMs = 1000;
  if (thread != nullptr && !IsLibraryUnloading()) ::WaitForSingleObject(thread, kThreadExitWaitMs);
}

template <int N>
class CThread {
 public:
  // Throws the plain string "Failed to create event" when the finished event cannot be made.
  // stackReserveBytes is the address space the thread's stack may grow into; 0 takes the
  // executable's default (typically 1 or 2 MiB). Wine commits a thread's stack up front, so
  // a thread per download that needs little says so.
  explicit CThread(unsigned stackReserveBytes = 0)
      : stackReserveBytes_(stackReserveBytes), finishedEvent_(CreateManualEvent(true)) {
    if (!finishedEvent_) throw "Failed to create event";
  }
  // Does not wait: the owner stops the thread first.
  virtual ~CThread() = default;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  void setFunction(IThreadFunction* function) noexcept { function_ = function; }

  DWORD Start() {
    if (function_ == nullptr) return kThreadNoFunction;
    if (isRunning()) return kThreadBusy;
    thread_.reset();
    ::ResetEvent(finishedEvent_.get());
    phase_.store(kNotBegun);
    const unsigned flags = stackReserveBytes_ != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    auto handle = ::_beginthreadex(nullptr, stackReserveBytes_, SignallingThreadStart, &start_, flags, nullptr);
    if (handle == 0) {
      ::SetEvent(finishedEvent_.get());
      return kThreadNotCreated;
    }
    thread_.reset(reinterpret_cast<HANDLE>(handle));
    return kThreadStarted;
  }

  bool hasThread() const noexcept { return thread_.valid(); }

  bool isRunning() const noexcept {
    if (!thread_) return false;
    DWORD code = 0;
    ::GetExitCodeThread(thread_.get(), &code);
    return code == STILL_ACTIVE;
  }

  // Waits, with no time-out, until no thread of this object runs its body any more.
  //
  // During the library's unload the loader lock is held, and a thread that has been created
  // but has not begun cannot begin before the unload is over, when this module is gone. Such
  // a thread is cancelled instead of awaited: it has run none of our code, and the exchange
  // on phase_ makes sure it never will. The cancel comes only after a short grace, so that a
  // thread the system is still setting up has reached its start (terminating one earlier
  // can hang under Wine), and so that a thread that has begun can say so.
  void waitFinished() noexcept {
    if (!thread_) return;
    if (IsLibraryUnloading() && ::WaitForSingleObject(finishedEvent_.get(), kUnloadGraceMs) != WAIT_OBJECT_0) {
      int expected = kNotBegun;
      if (phase_.compare_exchange_strong(expected, kCancelled)) {
        ::TerminateThread(thread_.get(), 0);
        ::SetEvent(finishedEvent_.get());
        return;
      }
    }
    ::WaitForSingleObject(finishedEvent_.get(), INFINITE);
    AwaitThreadExit(thread_.get());
  }

  HANDLE finishedEvent() const noexcept { return finishedEvent_.get(); }
  HANDLE threadHandle() const noexcept { return thread_.get(); }

 private:
  // The thread's work; SignallingThreadStart sets the event it returns.
  static HANDLE body(void* argument) {
    auto* self = static_cast<CThread*>(argument);
    int expected = kNotBegun;
    if (!self->phase_.compare_exchange_strong(expected, kBegun)) ::ExitThread(0);  // cancelled
    // Read before the body: once the event is set the owner may destroy this object.
    const HANDLE finished = self->finishedEvent_.get();
    if (self->function_ != nullptr) self->function_->Run(N);
    return finished;
  }

  enum Phase : int { kNotBegun, kBegun, kCancelled };
  static constexpr DWORD kUnloadGraceMs = 50;

  SSignallingThread start_{&CThread::body, this};  // the start routine's argument
  const unsigned stackReserveBytes_;
  IThreadFunction* function_ = nullptr;  // not owned; set by the owner's constructor
  std::atomic<int> phase_{kNotBegun};    // of the last thread started
  UniqueHandle thread_;
  UniqueHandle finishedEvent_;
};

}  // namespace qvl::sys
