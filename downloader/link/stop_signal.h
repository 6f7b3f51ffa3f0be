// The one stop request of the process: raised by the command thread ("/stop") or by the
// download thread itself (the library's pipe broke); read by the download thread's loops
// through the flag and waited on through the event.
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <atomic>

namespace zarn {

class CStopSignal {
 public:
  CStopSignal() : event_(qvl::sys::CreateManualEvent(false)) {}

  void Raise() {
    flag_.store(true);
    ::SetEvent(event_.get());
  }
  bool raised() const { return flag_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return flag_; }
  HANDLE event() const { return event_.get(); }

 private:
  std::atomic<bool> flag_{false};
  qvl::sys::UniqueHandle event_;
};

}  // namespace zarn
