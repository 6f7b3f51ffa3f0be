#include "engine/task_pool.h"

#include "sys/win.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qvl::engine {
namespace {

using qvl::testtools::SettledThreadCount;
using qvl::testtools::ThreadCount;
using qvl::testtools::ThreadCountFallsTo;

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
