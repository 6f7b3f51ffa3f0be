// CTask: the waitable handle of one unit of work handed to the engine's task pool.
//
// Owner: shared between the pool (until the body has run) and whoever may wait for it (the
// engine's task fields and running entries, stop operations' copies). Threads: any thread
// may wait; only the pool worker that ran the body marks it finished.
//
// "Finished" means the body has returned and released everything it captured. It never
// means that a thread has exited: waiting for thread exit deadlocks under the loader lock,
// which the library's detach holds while it stops the engine.
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

namespace qvl::engine {

class CTask {
 public:
  // valid() is false when the finished event could not be created.
  CTask();
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;

  bool valid() const noexcept { return finished_.valid(); }

  // Waits, with no time-out, until the body has finished.
  void wait() const noexcept;
  bool isFinished() const noexcept;

  // Called once by the pool after the body returned (or when it will never run).
  void markFinished() noexcept;

 private:
  qvl::sys::UniqueHandle finished_;  // manual reset
};

}  // namespace qvl::engine
