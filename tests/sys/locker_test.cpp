/*
 * Checks that CLocker is reentrant for its owner but refuses another thread, and that CSafeData
 * loses no increment when four threads update it.
 */
#include "sys/locker.h"
#include "sys/safe_data.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(LockerTest, TryLockFailsWhileAnotherThreadHolds) {
  qvl::sync::CLocker locker;
  auto guard = locker.Guard();
  EXPECT_TRUE(locker.TryLock());  // reentrant for the owner
  // Undoes only the TryLock above; the guard still holds the lock when the other thread tries.
  locker.Unlock();
  bool otherGotIt = true;
  std::thread([&] {
    otherGotIt = locker.TryLock();
    if (otherGotIt) locker.Unlock();
  }).join();
  EXPECT_FALSE(otherGotIt);
}

TEST(SafeDataTest, ConcurrentUpdatesAreNotLost) {
  qvl::sync::CSafeData<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.update([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.get(), 40000);
}

}  // namespace
