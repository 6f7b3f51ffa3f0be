// CDownloadEngine: the one object behind the exported functions.
//
// It holds the registered downloads and the running ones, hands out identifiers, runs the
// dispatch, scheduler and run tasks on its task pool, answers the host's queries, and is the
// callback object of every download item, forwarding their reports to the host.
//
// Owner: the library, from process attach to detach. Threads: host threads call the public
// operations; items call the IDownloadCallback / ISendRtmpPacketCallback operations on their
// run and pipe threads; the engine's own tasks run on pool workers.
//
// Locks (recursive mutexes; condition_variable_any waits on them):
//   idLock_        guards lastId_
//   downloadsLock_ guards downloads_, downloadsCursor_, waitingCount_
//   eventsLock_    guards events_
//   runningLock_   guards running_ (and every write of runningCount_)
// Where runningLock_ and downloadsLock_ are held together, runningLock_ comes first. No engine
// lock is held while the host is called, while an item runs, while a task is awaited or
// during a pipe exchange: the custom-command operations take shared copies of the items under
// runningLock_ and exchange without it.
//
// The host registrations are atomics written by the setters and read by the dispatch task
// and the send-RTMP path without a lock.
#pragma once

#include "engine/download_records.h"
#include "engine/engine_event.h"
#include "engine/index_cursor.h"
#include "engine/task.h"
#include "engine/task_pool.h"
#include "zarnlib.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvl::engine {

constexpr size_t kMaxDownloads = 10000;
constexpr size_t kMaxQueuedEvents = 50000;
constexpr int32_t kDefaultMaxRunning = 3;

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

class CDownloadEngine final : public hrtmp::IDownloadCallback, public hrtmp::ISendRtmpPacketCallback {
 public:
  // Enables the debug privilege and reads DownloadThreads; starts nothing.
  CDownloadEngine();
  // Logs and stops (again).
  ~CDownloadEngine();
  CDownloadEngine(const CDownloadEngine&) = delete;
  CDownloadEngine& operator=(const CDownloadEngine&) = delete;

  // ---- lifetime (start and stop are serialised by lifecycleLock_) ----
  // 0, or 100 when the engine's threads or tasks cannot be started (it then stays stopped).
  int32_t start();
  // Stops every download and waits for every task. Must not run on an engine task (from a
  // host notification or sendRtmpPacket).
  void stop();
  bool isStarted() const noexcept { return started_.load(); }
  bool isStopping() const noexcept { return stopping_.load(); }
  int32_t maxRunning() const noexcept { return maxRunning_.load(); }

  // ---- registration and queries (host threads) ----
  uint64_t nextDownloadId();
  int32_t startDownload(uint64_t* id, const wchar_t* reserved, const wchar_t* url, const wchar_t* title,
                        const wchar_t* output, int32_t format);
  bool existsDownload(uint64_t id);
  int32_t downloadCount(uint32_t* count);
  int32_t downloadIdAt(uint32_t index, uint64_t* id);
  bool getDownloadInfo(uint64_t id, DownloadInfo& info);
  int32_t getDownloadUrl(uint64_t id, wchar_t* buffer, uint32_t* capacity);
  int32_t getDownloadTitle(uint64_t id, wchar_t* buffer, uint32_t* capacity);
  int32_t getDownloadOutput(uint64_t id, wchar_t* buffer, uint32_t* capacity);
  int32_t getDownloadDuration(uint64_t id, double* duration);
  int32_t getDownloadState(uint64_t id, uint32_t* state);
  int32_t isDownloadComplete(uint64_t id, uint8_t* complete);
  int32_t getDownloadProgress(uint64_t id, float* progress);
  int32_t getDownloadElapsedTime(uint64_t id, float* elapsedTime);
  int32_t getDownloadSpeed(uint64_t id, float* speed);

  // ---- stopping and commands (host threads) ----
  int32_t stopDownload(uint64_t id);
  int32_t stopDownloadAll();
  int32_t sendCmd2Item(uint64_t id, const wchar_t* command);
  int32_t sendCmd(const wchar_t* command);

  // ---- host registrations (no lock, no wake-up) ----
  void setHostCallback(hrtmp::IDownloadCallback* callback) noexcept { hostCallback_.store(callback); }
  void setHostFunctions(const HostFunctions& functions) noexcept;
  void setHostSendRtmp(hrtmp::ISendRtmpPacketCallback* callback) noexcept { hostSendRtmp_.store(callback); }
  void setHostSendRtmpFunction(hrtmp_SendRtmpPacket function) noexcept { hostSendRtmpFunction_.store(function); }

  // 0 queued, 1 for identifier 0, 5 when the queue is full. Does not look at stopping.
  int queueEvent(const EngineEvent& event);

  // ---- IDownloadCallback, called by items; each queues an event unless stopping ----
  void __cdecl onDownloadStarted(uint64_t id) override;
  void __cdecl onDownloadCompleted(uint64_t id) override;
  void __cdecl onDownloadEvent23(uint64_t id) override;
  void __cdecl onDownloadEvent24(uint64_t id) override;
  void __cdecl onDownloadStopped(uint64_t id) override;
  void __cdecl onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                  float speed) override;
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override;
  // Parameter 1 (output) first copies the item's new output into the download's record.
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override;

  // ---- ISendRtmpPacketCallback: forwarded synchronously to the host, -1 when nobody listens ----
  int32_t __cdecl sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                 uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) override;

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  // stop() with lifecycleLock_ held.
  void stopLocked();

  // Tasks.
  void dispatchLoop();
  bool hasHostListener() const noexcept;
  void deliver(const EngineEvent& event);
  void schedulerLoop();
  bool schedulerMayStartLocked() const;
  void startWaitingDownloads();
  bool findNextWaiting(uint64_t& id);
  void runDownload(uint64_t id);
  std::shared_ptr<qvl::item::CDownloadItem> prepareRunLocked(uint64_t id, DownloadInfo& info);
  void endRun(uint64_t id);
  void wakeScheduler();

  // Table helpers.
  int32_t addDownload(uint64_t id, DownloadInfo info);
  void eraseDownload(uint64_t id);
  void clearDownloadsLocked();
  // Takes the entry out of running_; the caller drops it after unlocking, since destroying
  // an item waits for its pipe thread, which may be waiting for runningLock_.
  RunningEntry takeRunningLocked(uint64_t id);
  void markStarted(uint64_t id);
  void queueItemEvent(const EngineEvent& event);
  int32_t copyStringField(uint64_t id, std::wstring DownloadInfo::*field, wchar_t* buffer, uint32_t* capacity);
  template <typename T, typename Read>
  int32_t readItemValue(uint64_t id, T* out, T waitingValue, bool waitingCheckUnderRunningLock, Read read);

  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> maxRunning_{kDefaultMaxRunning};
  std::atomic<hrtmp::IDownloadCallback*> hostCallback_{nullptr};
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
  AtomicHostFunctions hostFunctions_;
  std::atomic<hrtmp::ISendRtmpPacketCallback*> hostSendRtmp_{nullptr};
  std::atomic<hrtmp_SendRtmpPacket> hostSendRtmpFunction_{nullptr};

  std::mutex lifecycleLock_;  // held by start() and stop() only; no task takes it

  std::mutex idLock_;
  uint64_t lastId_ = 0;

  std::recursive_mutex downloadsLock_;
  std::condition_variable_any schedulerWake_;
  std::map<uint64_t, DownloadInfo> downloads_;
  // Every change of downloads_ is reported to it (clearDownloadsLocked and the two helpers below).
  CIndexCursor<std::map<uint64_t, DownloadInfo>> downloadsCursor_{downloads_};
  size_t waitingCount_ = 0;  // records with started false; lets the scheduler wait in O(1)
  std::shared_ptr<CTask> schedulerTask_;

  std::recursive_mutex eventsLock_;
  std::condition_variable_any eventsWake_;
  std::deque<EngineEvent> events_;
  std::shared_ptr<CTask> dispatchTask_;

  std::recursive_mutex runningLock_;
  std::map<uint64_t, RunningEntry> running_;
  // The size of running_, readable under downloadsLock_ alone: the scheduler's wait tests it
  // without taking runningLock_ (which would invert the lock order).
  std::atomic<size_t> runningCount_{0};

  // Declared last so that it is destroyed first: no task may outlive the fields above.
  CTaskPool pool_;
};

}  // namespace qvl::engine
