// CListenerGate: lets a host's new registration wait until no call into the listener it
// replaced is still running.
//
// A thread that calls a listener opens a CCall first and only then reads the listener's
// pointer; a setter stores the new pointer first and then calls waitForEarlierCalls(). A
// call that opened before the wait began may still hold the old pointer, so the wait lasts
// until each of them has closed; a call that opens afterwards reads the new pointer. Calls
// opened by the waiting thread itself are not waited for: a listener that changes the
// registration from inside its own call would otherwise wait for itself.
//
// Owner: the event dispatcher (one gate for notifications, one for send-RTMP). Threads: calls
// on the notification thread and on items' pipe threads, waits on host threads.
// Lock: lock_ guards epoch_ and calls_; it is a leaf, never held while a listener runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace qvl::engine {

class CListenerGate {
 public:
  struct SCall {
    uint64_t epoch;
    std::thread::id thread;
  };

  // One call into a listener, from before its pointer is read until the listener returned.
  class CCall {
   public:
    explicit CCall(CListenerGate& gate);
    ~CCall();
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

   private:
    CListenerGate& gate_;
    std::list<SCall>::iterator entry_;
  };

  CListenerGate() = default;
  CListenerGate(const CListenerGate&) = delete;
  CListenerGate& operator=(const CListenerGate&) = delete;

  // Returns once every call that other threads opened before this wait began has closed.
  void waitForEarlierCalls();

 private:
  std::mutex lock_;
  std::condition_variable closed_;
  uint64_t epoch_ = 0;      // advanced by every wait
  std::list<SCall> calls_;  // the open calls, each with the epoch at its opening
};

}  // namespace qvl::engine
