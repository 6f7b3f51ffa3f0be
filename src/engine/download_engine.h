// CDownloadEngine: the one object behind the exported functions.
//
// It hands out identifiers, runs the dispatch, scheduler and run tasks on its task pool,
// answers the host's queries, and is the callback object of every download item,
// forwarding their reports to the host. Its state lives in three owners, each with the lock
// that guards it:
//   dispatcher_  the notifications for the host, their delivery and the host's
//                registrations (event_dispatcher.h)
//   registry_    the registered downloads, the index cursor and the waiting count
//                (download_registry.h)
//   runs_        the downloads with a run task and their items (run_table.h)
// The lock order is a property of these types: the run table calls the registry under its
// lock (it takes it as an argument), the registry calls nothing else, and the dispatcher's
// lock is a leaf that any of them may queue under. idLock_ guards lastId_ and is a leaf too.
// No engine lock is held while the host is called, while an item runs, while a task is
// awaited or during a pipe exchange.
//
// Owner: the library, from process attach to detach. Threads: host threads call the public
// operations; items call the IDownloadCallback / ISendRtmpPacketCallback operations on their
// run and pipe threads; the engine's own tasks run on pool workers.
#pragma once

#include "engine/download_records.h"
#include "engine/download_registry.h"
#include "engine/engine_event.h"
#include "engine/event_dispatcher.h"
#include "engine/run_table.h"
#include "engine/task.h"
#include "engine/task_pool.h"
#include "sys/config.h"
#include "zarnlib.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qvl::engine {

constexpr int32_t kDefaultMaxRunning = 3;

class CDownloadEngine final : public hrtmp::IDownloadCallback, public hrtmp::ISendRtmpPacketCallback {
 public:
  // Enables the debug privilege and reads DownloadThreads and PreLaunchWait; starts nothing.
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
  DWORD preLaunchWaitMs() const noexcept { return preLaunchWaitMs_; }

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

  // ---- host registrations (no wake-up; each returns once the replaced listener is not called) ----
  void setHostCallback(hrtmp::IDownloadCallback* callback) { dispatcher_.setCallback(callback); }
  void setHostFunctions(const HostFunctions& functions) { dispatcher_.setFunctions(functions); }
  void setHostSendRtmp(hrtmp::ISendRtmpPacketCallback* callback) { dispatcher_.setSendRtmp(callback); }
  void setHostSendRtmpFunction(hrtmp_SendRtmpPacket function) { dispatcher_.setSendRtmpFunction(function); }

  // 0 queued, 1 for identifier 0, 5 when the queue's bound refused it (never for a final
  // notification; see event_dispatcher.h). Does not look at stopping.
  int queueEvent(const EngineEvent& event) { return dispatcher_.queue(event); }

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
  // stop() with lifecycleLock_ held.
  void stopLocked();

  // Tasks.
  bool schedulerMayStart(size_t waiting) const;
  void schedulerLoop();
  void startWaitingDownloads();
  void runDownload(uint64_t id);
  void endRun(uint64_t id);
  void queueRunFailure(uint64_t id, uint32_t result);

  void queueItemEvent(const EngineEvent& event);
  int32_t copyStringField(uint64_t id, std::wstring DownloadInfo::*field, wchar_t* buffer, uint32_t* capacity);
  template <typename T, typename Read>
  int32_t readItemValue(uint64_t id, T* out, T waitingValue, bool waitingCheckUnderRunLock, Read read);

  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> maxRunning_{kDefaultMaxRunning};
  // Read at construction only; each run's item waits this long before its launch.
  DWORD preLaunchWaitMs_ = qvl::sys::kDefaultPreLaunchWaitMs;

  std::mutex lifecycleLock_;  // held by start() and stop() only; no task takes it

  std::mutex idLock_;
  uint64_t lastId_ = 0;

  CEventDispatcher dispatcher_{stopping_};
  CDownloadRegistry registry_;
  CRunTable runs_;
  std::shared_ptr<CTask> schedulerTask_;
  std::shared_ptr<CTask> dispatchTask_;

  // Declared last so that it is destroyed first: no task may outlive the fields above.
  CTaskPool pool_;
};

}  // namespace qvl::engine
