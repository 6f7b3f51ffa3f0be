// Ctrl+C, Ctrl+Break and closing the console window, turned into an event that the main
// thread waits for. The handler runs on a thread the system creates; it only signals, so
// all stopping happens on the main thread. For a window close (after which the system
// ends the process) the handler waits, bounded, until the main thread has finished.
//
// One instance per process, created and destroyed by the main thread.
#pragma once

#include "sys/unique_handle.h"

namespace zarnget {

class CInterruptSignal {
 public:
  CInterruptSignal();
  ~CInterruptSignal();
  CInterruptSignal(const CInterruptSignal&) = delete;
  CInterruptSignal& operator=(const CInterruptSignal&) = delete;

  bool valid() const { return interrupted_.valid() && finished_.valid(); }
  HANDLE interruptedEvent() const { return interrupted_.get(); }
  bool interrupted() const { return ::WaitForSingleObject(interrupted_.get(), 0) == WAIT_OBJECT_0; }
  // The main thread is done cleaning up; a waiting close handler may let the system go on.
  void MarkFinished() { ::SetEvent(finished_.get()); }

 private:
  static BOOL WINAPI Handler(DWORD type);

  qvl::sys::UniqueHandle interrupted_;
  qvl::sys::UniqueHandle finished_;
  static CInterruptSignal* instance_;
};

}  // namespace zarnget
