#include "engine/task_pool.h"

#include "sys/thread.h"

#include "sys/thread_exit.h"

#include <process.h>

namespace qvl::engine {
namespace {

// A run task runs a download item (its waits, launch, logging); a quarter of the default
// reservation is plenty, and one worker per possible download should not cost more.
constexpr unsigned kWorkerStackBytes = 256 * 1024;

}  // namespace

CTaskPool::~CTaskPool() { Stop(); }

DWORD CTaskPool::Start(size_t workers) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return 0;
    started_ = true;
    stopping_ = false;
  }
  for (size_t i = 0; i < workers; ++i) {
    auto worker = std::make_unique<SWorker>();
    worker->pool = this;
    worker->begun = qvl::sys::CreateManualEvent(false);
    worker->finished = qvl::sys::CreateManualEvent(false);
    if (!worker->begun || !worker->finished) {
      const DWORD error = ::GetLastError();
      Stop();
      return error != 0 ? error : ERROR_OUTOFMEMORY;
    }
    const uintptr_t thread = ::_beginthreadex(nullptr, kWorkerStackBytes, qvl::sys::SignallingThreadStart,
                                              &worker->start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
      Stop();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    worker->thread.reset(reinterpret_cast<HANDLE>(thread));
    workers_.push_back(std::move(worker));
  }
  // Only a worker that has begun can be waited for under the loader lock (see the header).
  for (const auto& worker : workers_) ::WaitForSingleObject(worker->begun.get(), INFINITE);
  return 0;
}

std::shared_ptr<CTask> CTaskPool::Run(std::function<void()> body) {
  auto task = std::make_shared<CTask>();
  if (!task->valid()) return nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_ || stopping_ || workers_.empty()) return nullptr;
    queue_.push_back(SJob{std::move(body), task});
  }
  wake_.notify_one();
  return task;
}

void CTaskPool::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  stopWorkers();
  std::deque<SJob> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    left.swap(queue_);
    started_ = false;
    stopping_ = false;
  }
  for (auto& job : left) job.task->markFinished();
}

void CTaskPool::stopWorkers() {
  for (const auto& worker : workers_) {
    if (!worker->thread) continue;
    ::WaitForSingleObject(worker->finished.get(), INFINITE);
    qvl::sys::AwaitThreadExit(worker->thread.get());
  }
  workers_.clear();
}

HANDLE CTaskPool::workerBody(void* argument) {
  auto* worker = static_cast<SWorker*>(argument);
  // Read before the loop: once finished is set the owner may free worker.
  const HANDLE finished = worker->finished.get();
  runWorker(worker);
  return finished;
}

void CTaskPool::runWorker(SWorker* worker) {
  ::SetEvent(worker->begun.get());
  worker->pool->workerLoop();
}

void CTaskPool::workerLoop() {
  SJob job;
  while (takeJob(job)) {
    try {
      job.body();
    } catch (...) {
      // A task that failed to build what it needed has ended all the same; its owner
      // cleans up and waiters must not hang.
    }
    // Release what the body captured before anyone is told that it has finished.
    job.body = nullptr;
    job.task->markFinished();
    job.task.reset();
  }
}

bool CTaskPool::takeJob(SJob& job) {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
  if (queue_.empty()) return false;  // stopping with nothing left to do
  job = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

}  // namespace qvl::engine
