// CEventDispatcher: the notifications waiting for the host, and the one task that delivers
// them; also the host's registrations and the synchronous send-RTMP call into the host.
//
// What the queue keeps:
//   - a final notification (completed, stopped, failed) is always queued: nothing else tells
//     the host that a download has ended;
//   - a progress record replaces the one of the same download that still waits, if any: the
//     older one is dropped and the new one goes to the back, so the host gets at most one
//     progress record per download in the queue, always the latest;
//   - every other record (started, parameter changed, 23, 24) and a progress record with no
//     predecessor to replace is refused once kMaxQueuedEvents records other than final
//     notifications wait.
// What the host receives is therefore what was queued, in queue order, less superseded
// progress records and what the bound refused. Records wait while nothing is registered
// (for a host that registers late) and are discarded when the engine stops.
//
// Owner: the engine. Threads: queue() on any thread (items' run and pipe threads, run
// tasks, host threads registering downloads); run() is the dispatch task's body; the
// setters on host threads; sendRtmpPacket on an item's pipe thread.
//
// Lock: lock_ guards queue_, progressAt_ and boundedCount_. It is a leaf: held only around
// the queue itself, never while the host is called, and no other lock is taken under it, so
// a caller may hold any other engine lock while it queues. The registrations are atomics,
// read without a lock, each read inside a call of its gate (listener_gate.h): a setter
// returns once no call into the listener it replaced is running, except a call of the
// setter's own thread (a listener that changes the registration from its own call).
#pragma once

#include "engine/engine_event.h"
#include "engine/listener_gate.h"
#include "zarnlib.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

namespace qvl::engine {

constexpr size_t kMaxQueuedEvents = 50000;

// The host's eight plain notification functions, in the order of their registration call.
struct HostFunctions {
  hrtmp_OnDownloadStarted started = nullptr;
  hrtmp_OnDownloadCompleted completed = nullptr;
  hrtmp_OnDownloadEvent23 event23 = nullptr;
  hrtmp_OnDownloadEvent24 event24 = nullptr;
  hrtmp_OnDownloadStopped stopped = nullptr;
  hrtmp_OnDownloadProgress progress = nullptr;
  hrtmp_OnDownloadFailed failed = nullptr;
  hrtmp_OnDownloadParamChanged paramChanged = nullptr;
};

// Completed, stopped and failed: the records the queue never refuses.
bool IsFinalEvent(uint32_t type) noexcept;

class CEventDispatcher {
 public:
  // stopping is the engine's flag: run() ends, and discards what waits, once it is set.
  explicit CEventDispatcher(const std::atomic<bool>& stopping);
  CEventDispatcher(const CEventDispatcher&) = delete;
  CEventDispatcher& operator=(const CEventDispatcher&) = delete;

  // 0 queued (also when it replaced an older progress record), 1 for identifier 0, 5
  // (HRTMP_E_LIMIT) when the bound refused it.
  int queue(const EngineEvent& event);
  // The records waiting now.
  size_t size() const;

  // The dispatch task: delivers until the engine stops, then discards what is left.
  void run();
  // After the stopping flag was set: run() sees it at once.
  void wake();

  // Each returns once the listener it replaced is no longer called (see the lock note above).
  void setCallback(hrtmp::IDownloadCallback* callback);
  void setFunctions(const HostFunctions& functions);
  void setSendRtmp(hrtmp::ISendRtmpPacketCallback* callback);
  void setSendRtmpFunction(hrtmp_SendRtmpPacket function);

  // The object if one is registered, else the function; -1 when neither is or the engine
  // stops.
  int32_t sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType, uint32_t packetSize,
                         const uint8_t* packetData, uint32_t responseCapacity);

 private:
  using Queue = std::list<EngineEvent>;
  using Lock = std::unique_lock<std::mutex>;

  bool hasListener() const noexcept;
  // Takes the front record out under lock_; false when the queue is empty.
  bool takeFront(EngineEvent& event);
  void clear();
  // Called with no lock held: the object, then the plain function, each in a call of its own
  // so that a registration changed by the object's call holds for the function already.
  void deliver(const EngineEvent& event);
  void deliverToObject(const EngineEvent& event);
  void deliverToFunction(const EngineEvent& event);

  const std::atomic<bool>& stopping_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  Queue queue_;
  std::unordered_map<uint64_t, Queue::iterator> progressAt_;  // the waiting progress record of a download
  size_t boundedCount_ = 0;                                   // records in queue_ that are not final
  bool refusing_ = false;  // the bound refused a record and nothing was delivered since (logged once)

  CListenerGate notificationGate_;  // calls into callback_ and functions_
  CListenerGate sendRtmpGate_;      // calls into sendRtmp_ and sendRtmpFunction_
  std::atomic<hrtmp::IDownloadCallback*> callback_{nullptr};
  struct AtomicHostFunctions {
    std::atomic<hrtmp_OnDownloadStarted> started{nullptr};
    std::atomic<hrtmp_OnDownloadCompleted> completed{nullptr};
    std::atomic<hrtmp_OnDownloadEvent23> event23{nullptr};
    std::atomic<hrtmp_OnDownloadEvent24> event24{nullptr};
    std::atomic<hrtmp_OnDownloadStopped> stopped{nullptr};
    std::atomic<hrtmp_OnDownloadProgress> progress{nullptr};
    std::atomic<hrtmp_OnDownloadFailed> failed{nullptr};
    std::atomic<hrtmp_OnDownloadParamChanged> paramChanged{nullptr};
  };
  AtomicHostFunctions functions_;
  std::atomic<hrtmp::ISendRtmpPacketCallback*> sendRtmp_{nullptr};
  std::atomic<hrtmp_SendRtmpPacket> sendRtmpFunction_{nullptr};
};

}  // namespace qvl::engine
