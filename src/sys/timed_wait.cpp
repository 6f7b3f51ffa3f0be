#include "sys/timed_wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qvl::sys {

void PrimeTimedWaits() {
  std::mutex lock;
  std::condition_variable never;
  std::unique_lock<std::mutex> guard(lock);
  never.wait_for(guard, std::chrono::milliseconds(0));
}

}  // namespace qvl::sys
