#include "notification_queue.h"

#include <utility>

namespace zarnget {

void CNotificationQueue::Push(SNotification notification) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(notification));
  }
  ::SetEvent(ready_.get());
}

void CNotificationQueue::TakeAll(std::deque<SNotification>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reset under the lock: a Push after this point sets the event again.
  ::ResetEvent(ready_.get());
  while (!queue_.empty()) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

}  // namespace zarnget
