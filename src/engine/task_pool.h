// CTaskPool: the threads on which the engine runs its tasks (dispatch, scheduler, one run
// task per running download).
//
// Why a pool that is filled once, at the engine's start, instead of a thread per task:
// a thread that has been created but has not yet begun cannot begin while another thread
// holds the loader lock, and the library's detach holds it while it stops the engine. A
// run task created a moment before the host's FreeLibrary would then either never finish
// (detach waits for ever) or begin after the library has been unmapped (crash). Start()
// returns only when every worker has begun, so later tasks never need a new thread.
//
// Workers start through SignallingThreadStart, so once Stop() has seen every worker's finished
// event no worker runs code of this module any more, and the library may be unloaded.
//
// Owner: the engine. Threads: Start() and Stop() on the thread that starts or stops the
// engine; Run() on any thread; the workers on their own. The queue and the stop flag are
// guarded by lock_.
#pragma once

#include "engine/task.h"
#include "sys/thread_exit.h"
#include "sys/unique_handle.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::engine {

class CTaskPool {
 public:
  CTaskPool() = default;
  // Stops the workers if the owner has not.
  ~CTaskPool();
  CTaskPool(const CTaskPool&) = delete;
  CTaskPool& operator=(const CTaskPool&) = delete;

  // Starts workers threads and waits until each has begun. Returns 0, or the Win32 code of
  // the first failure (then no worker is left running).
  DWORD Start(size_t workers);

  // Queues body for the next free worker. Null when the pool is not started or the task's
  // event cannot be made; the body is then not run.
  std::shared_ptr<CTask> Run(std::function<void()> body);

  // Lets the workers end once the queue is empty and waits until each worker's body has
  // finished. The owner makes sure that every queued body ends by itself.
  void Stop();

  size_t workerCount() const noexcept { return workers_.size(); }

 private:
  struct SWorker {
    CTaskPool* pool = nullptr;
    qvl::sys::UniqueHandle thread;
    qvl::sys::UniqueHandle begun;     // manual reset, set when the worker's body begins
    qvl::sys::UniqueHandle finished;  // manual reset, set as the worker's very last act
    qvl::sys::SSignallingThread start{&CTaskPool::workerBody, this};
  };
  struct SJob {
    std::function<void()> body;
    std::shared_ptr<CTask> task;
  };
  static HANDLE workerBody(void* argument);
  static void runWorker(SWorker* worker);
  void workerLoop();
  void stopWorkers();
  bool takeJob(SJob& job);

  std::vector<std::unique_ptr<SWorker>> workers_;  // touched by Start/Stop only
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<SJob> queue_;  // guarded by lock_
  bool stopping_ = false;   // guarded by lock_
  bool started_ = false;    // guarded by lock_
};

}  // namespace qvl::engine
