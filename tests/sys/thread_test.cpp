#include "sys/thread.h"

#include "loader_lock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using qvl::sys::CThread;
using qvl::sys::UniqueHandle;

// Blocks its thread until released, so tests control when the body ends.
class Gate : public qvl::sys::IThreadFunction {
 public:
  void Run(int argument) override {
    lastArgument = argument;
    ++runs;
    ::WaitForSingleObject(release.get(), 10000);
  }
  UniqueHandle release = qvl::sys::CreateManualEvent(false);
  std::atomic<int> runs{0};
  std::atomic<int> lastArgument{0};
};

TEST(ThreadTest, StartWithoutFunctionIs87AndCreatesNothing) {
  CThread<1> thread;
  EXPECT_EQ(thread.Start(), 87u);
  EXPECT_FALSE(thread.hasThread());
  // Nothing runs, so the finished event is signalled and a stop does not wait.
  EXPECT_EQ(::WaitForSingleObject(thread.finishedEvent(), 0), WAIT_OBJECT_0);
}

TEST(ThreadTest, StartWhileRunningIs170ThenRestartsAfterEnd) {
  Gate gate;
  CThread<100> thread;
  thread.setFunction(&gate);
  ASSERT_EQ(thread.Start(), 0u);
  EXPECT_EQ(thread.Start(), 170u);
  EXPECT_EQ(::WaitForSingleObject(thread.finishedEvent(), 0), WAIT_TIMEOUT);

  ::SetEvent(gate.release.get());
  thread.waitFinished();
  ASSERT_EQ(::WaitForSingleObject(thread.threadHandle(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(gate.lastArgument.load(), 100);

  // Once the body has ended the old handle is replaced by a new thread.
  EXPECT_EQ(thread.Start(), 0u);
  thread.waitFinished();
  EXPECT_EQ(gate.runs.load(), 2);
}

TEST(ThreadTest, FinishedEventIsSetWhenBodyReturns) {
  Gate gate;
  ::SetEvent(gate.release.get());
  CThread<1> thread;
  thread.setFunction(&gate);
  ASSERT_EQ(thread.Start(), 0u);
  EXPECT_EQ(::WaitForSingleObject(thread.finishedEvent(), 10000), WAIT_OBJECT_0);
  thread.waitFinished();  // returns at once after the body ended
}

// Records how much address space its thread's stack has: the regions of the stack's
// allocation, from its base up to where another allocation begins.
class StackProbe : public qvl::sys::IThreadFunction {
 public:
  void Run(int) override {
    MEMORY_BASIC_INFORMATION info{};
    ::VirtualQuery(&info, &info, sizeof info);
    const auto base = static_cast<const char*>(info.AllocationBase);
    size_t size = 0;
    while (::VirtualQuery(base + size, &info, sizeof info) == sizeof info && info.AllocationBase == base) {
      size += info.RegionSize;
    }
    reserved = size;
  }
  std::atomic<size_t> reserved{0};
};

TEST(ThreadTest, StackReservationIsTheOneAskedFor) {
  constexpr unsigned kAsked = 256 * 1024;
  StackProbe small, standard;
  CThread<1> smallThread(kAsked);
  CThread<1> standardThread;
  smallThread.setFunction(&small);
  standardThread.setFunction(&standard);
  ASSERT_EQ(smallThread.Start(), 0u);
  ASSERT_EQ(standardThread.Start(), 0u);
  smallThread.waitFinished();
  standardThread.waitFinished();
  // Wine gives no thread less than 1 MiB; Windows rounds to its 64 KiB granularity.
  EXPECT_GE(small.reserved.load(), kAsked);
  EXPECT_LT(small.reserved.load(), standard.reserved.load()) << "the executable's default stack size";
}

}  // namespace

namespace {

TEST(ThreadTest, UnloadCancelsAThreadThatCouldNotBeginUnderTheLoaderLock) {
  Gate gate;
  ::SetEvent(gate.release.get());
  CThread<1> thread;
  thread.setFunction(&gate);
  {
    qvl::testtools::CLoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.held());
    qvl::sys::SetLibraryUnloading(true);
    ASSERT_EQ(thread.Start(), 0u);
    thread.waitFinished();  // would wait for ever without the cancel
    qvl::sys::SetLibraryUnloading(false);
  }
  EXPECT_EQ(::WaitForSingleObject(thread.threadHandle(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(gate.runs.load(), 0);
}

}  // namespace
