#include "engine/task_pool.h"

#include "sys/win.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qvl::engine {
namespace {

// Threads of this process right now.
size_t ThreadCount() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  qvl::sys::UniqueHandle owner(snapshot);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  size_t count = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// Polls (bounded) until the thread count is back to at most expected.
bool ThreadCountFallsTo(size_t expected) {
  for (int i = 0; i < 200; ++i) {
    if (ThreadCount() <= expected) return true;
    ::Sleep(25);
  }
  return false;
}

// The thread count once threads that earlier tests stopped have left the process (a worker
// counts as finished before its thread has exited).
size_t SettledThreadCount() {
  size_t last = ThreadCount();
  for (int same = 0, i = 0; same < 3 && i < 200; ++i) {
    ::Sleep(25);
    const size_t now = ThreadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

TEST(TaskPool, RunsBodiesAndSignalsEachWhenItHasReturned) {
  CTaskPool pool;
  ASSERT_EQ(pool.Start(3), 0u);
  qvl::sys::UniqueHandle release = qvl::sys::CreateManualEvent(false);
  std::atomic<int> ran{0};
  auto blocked = pool.Run([&] {
    ::WaitForSingleObject(release.get(), INFINITE);
    ++ran;
  });
  auto quick = pool.Run([&] { ++ran; });
  ASSERT_TRUE(blocked && quick);
  quick->wait();
  EXPECT_FALSE(blocked->isFinished()) << "one blocked body does not hold up the others";
  ::SetEvent(release.get());
  blocked->wait();
  EXPECT_EQ(ran.load(), 2);
  pool.Stop();
}

TEST(TaskPool, ReleasesWhatTheBodyCapturedBeforeTheTaskCountsAsFinished) {
  CTaskPool pool;
  ASSERT_EQ(pool.Start(1), 0u);
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  auto task = pool.Run([held = std::move(captured)] { (void)held; });
  ASSERT_TRUE(task);
  task->wait();
  EXPECT_TRUE(watch.expired());
  pool.Stop();
}

TEST(TaskPool, ABodyThatThrowsStillFinishesAndTheWorkerGoesOn) {
  CTaskPool pool;
  ASSERT_EQ(pool.Start(1), 0u);
  auto throwing = pool.Run([] { throw "Failed to create event"; });
  ASSERT_TRUE(throwing);
  throwing->wait();
  std::atomic<bool> ran{false};
  auto next = pool.Run([&] { ran = true; });
  ASSERT_TRUE(next);
  next->wait();
  EXPECT_TRUE(ran.load());
  pool.Stop();
}

TEST(TaskPool, StopWaitsForRunningBodiesAndLeavesNoThreadBehind) {
  const size_t before = SettledThreadCount();
  CTaskPool pool;
  ASSERT_EQ(pool.Start(4), 0u);
  EXPECT_EQ(ThreadCount(), before + 4) << "every worker has begun when Start returns";
  std::atomic<bool> bodyDone{false};
  pool.Run([&] {
    ::Sleep(100);  // a body still busy when Stop is called
    bodyDone = true;
  });
  pool.Stop();
  EXPECT_TRUE(bodyDone.load());
  EXPECT_TRUE(ThreadCountFallsTo(before));
  EXPECT_EQ(pool.Run([] {}), nullptr) << "a stopped pool takes no work";
  ASSERT_EQ(pool.Start(2), 0u) << "and can be started again";
  auto task = pool.Run([] {});
  ASSERT_TRUE(task);
  task->wait();
  pool.Stop();
  EXPECT_TRUE(ThreadCountFallsTo(before));
}

}  // namespace
}  // namespace qvl::engine
