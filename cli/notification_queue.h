// Hands notifications from the library's notification thread to the main thread.
//
// Push runs on the library thread, TakeAll on the main thread; mutex_ guards queue_. The
// event is signalled while the queue is not empty, so the main thread can wait for it
// together with the Ctrl+C event.
#pragma once

#include "notification.h"

#include "sys/unique_handle.h"

#include <deque>
#include <mutex>

namespace zarnget {

class CNotificationQueue {
 public:
  CNotificationQueue() : ready_(qvl::sys::CreateManualEvent(false)) {}

  bool valid() const { return ready_.valid(); }
  void Push(SNotification notification);
  // Moves every queued notification to out (in arrival order) and resets the event.
  void TakeAll(std::deque<SNotification>& out);
  HANDLE readyEvent() const { return ready_.get(); }

 private:
  std::mutex mutex_;
  std::deque<SNotification> queue_;  // guarded by mutex_
  qvl::sys::UniqueHandle ready_;
};

}  // namespace zarnget
