#include "engine/download_engine.h"

#include "engine/caller_buffer.h"
#include "engine/host_call.h"
#include "engine/log_url.h"
#include "engine/output_path.h"
#include "engine/waiting_queue.h"
#include "item/downloader_process.h"
#include "logger/log.h"
#include "sys/config.h"
#include "sys/module.h"
#include "sys/privileges.h"

#include <chrono>
#include <utility>
#include <vector>

namespace qvl::engine {
namespace {

constexpr const wchar_t* kTag = L"Mgr";
constexpr uint32_t kEngineErrorDetail = HRTMP_ENGINE_ERROR_DETAIL;
// Besides one worker per running download: the dispatch task and the scheduler task.
constexpr size_t kLongLivedTasks = 2;
// While records are queued and nothing is registered, the dispatch task looks again this
// often: registering a callback does not wake it.
constexpr auto kListenerPoll = std::chrono::milliseconds(50);

const wchar_t* orEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

EngineEvent makeEvent(uint64_t id, uint32_t type) {
  EngineEvent event;
  event.id = id;
  event.type = type;
  return event;
}

}  // namespace

// ---- construction and lifetime ---------------------------------------------------------

CDownloadEngine::CDownloadEngine() {
  qvl::sys::CProcessPrivileges privileges(::GetCurrentProcess());
  privileges.EnablePrivilege(L"SeDebugPrivilege");
  int threads = kDefaultMaxRunning;
  if (qvl::sys::ReadDownloadThreads(threads) == 0) maxRunning_.store(threads);
}

CDownloadEngine::~CDownloadEngine() {
  LOG_TRACE(kTag) << L"Destroying...";
  stop();
}

int32_t CDownloadEngine::start() {
  std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
  if (started_.load()) return HRTMP_OK;
  stopping_.store(false);
  qvl::item::PrimeDownloaderSearch(qvl::sys::GetLibraryModule());
  // Without its threads, or without either long-lived task, nothing would ever be delivered
  // or started: the start fails and the engine stays stopped.
  const DWORD poolResult = pool_.Start(static_cast<size_t>(maxRunning_.load()) + kLongLivedTasks);
  if (poolResult != 0) {
    LOG_ERROR(kTag) << L"Failed to start the engine's threads. Error: " << static_cast<unsigned long>(poolResult);
    stopping_.store(true);
    return HRTMP_E_NOT_STARTED;
  }
  dispatchTask_ = pool_.Run([this] { dispatchLoop(); });
  schedulerTask_ = pool_.Run([this] { schedulerLoop(); });
  if (!dispatchTask_ || !schedulerTask_) {
    LOG_ERROR(kTag) << L"Failed to start the engine's tasks.";
    stopLocked();
    return HRTMP_E_NOT_STARTED;
  }
  started_.store(true);
  return HRTMP_OK;
}

void CDownloadEngine::stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
  stopLocked();
}

void CDownloadEngine::stopLocked() {
  stopping_.store(true);
  if (dispatchTask_) {
    // Taking the lock once orders the flag before the dispatcher's next look at it.
    { Lock events(eventsLock_); }
    eventsWake_.notify_all();
    dispatchTask_->wait();
  }
  if (schedulerTask_) {
    wakeScheduler();
    schedulerTask_->wait();
  }
  stopDownloadAll();
  // Every body has ended once the workers have; only then may the tables go.
  pool_.Stop();
  std::map<uint64_t, RunningEntry> left;
  {
    Lock running(runningLock_);
    left.swap(running_);
    runningCount_.store(0);
  }
  left.clear();
  dispatchTask_.reset();
  schedulerTask_.reset();
  started_.store(false);
}

// ---- identifiers and registration ------------------------------------------------------

uint64_t CDownloadEngine::nextDownloadId() {
  std::lock_guard<std::mutex> guard(idLock_);
  return ++lastId_;
}

int32_t CDownloadEngine::startDownload(uint64_t* id, const wchar_t* reserved, const wchar_t* url, const wchar_t* title,
                                       const wchar_t* output, int32_t format) {
  LOG_TRACE(kTag) << L"Start download. " << L"Url: '" << MaskUrlForLog(orEmpty(url)) << L"'. " << L"Title: '"
                  << orEmpty(title) << L"'. " << L"Output: '" << orEmpty(output) << L"'. " << L"Format: " << format
                  << L". ";
  // Nothing is registered while stopping, so no identifier can be reported either.
  if (stopping_.load()) return HRTMP_E_NOT_STARTED;
  if (reserved == nullptr || url == nullptr || *reserved == L'\0' || *url == L'\0') return HRTMP_E_INVALID_ARG;

  DownloadInfo info;
  info.url = url;
  info.title = orEmpty(title);
  info.output = orEmpty(output);
  std::wstring rebuilt;
  const bool corrected = RebuildOutputPath(info.output, rebuilt);
  if (corrected) info.output = rebuilt;
  info.format = format;
  info.createdAt = WaitingClockMs();

  const uint64_t newId = nextDownloadId();
  const int32_t result = addDownload(newId, std::move(info));
  if (result == HRTMP_OK && id != nullptr) *id = newId;
  if (corrected) {
    LOG_TRACE(kTag) << L"Start download. Output was corrected: '" << rebuilt << L"'.";
    EngineEvent event = makeEvent(newId, kEventParamChanged);
    event.param = HRTMP_PARAM_OUTPUT;
    queueEvent(event);
  }
  return result;
}

int32_t CDownloadEngine::addDownload(uint64_t id, DownloadInfo info) {
  {
    Lock downloads(downloadsLock_);
    if (downloads_.size() >= kMaxDownloads) return HRTMP_E_LIMIT;
    if (!info.started) ++waitingCount_;
    if (downloads_.emplace(id, std::move(info)).second) downloadsCursor_.onInserted(id);
  }
  schedulerWake_.notify_all();
  return HRTMP_OK;
}

void CDownloadEngine::eraseDownload(uint64_t id) {
  Lock downloads(downloadsLock_);
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  if (!found->second.started) --waitingCount_;
  downloadsCursor_.onErasing(id);
  downloads_.erase(found);
}

void CDownloadEngine::clearDownloadsLocked() {
  downloads_.clear();
  downloadsCursor_.reset();
  waitingCount_ = 0;
}

// ---- queries ---------------------------------------------------------------------------

bool CDownloadEngine::existsDownload(uint64_t id) {
  Lock downloads(downloadsLock_);
  return downloads_.count(id) != 0;
}

int32_t CDownloadEngine::downloadCount(uint32_t* count) {
  if (count == nullptr) return HRTMP_E_INVALID_ARG;
  Lock downloads(downloadsLock_);
  *count = static_cast<uint32_t>(downloads_.size());
  return HRTMP_OK;
}

int32_t CDownloadEngine::downloadIdAt(uint32_t index, uint64_t* id) {
  if (id == nullptr) return HRTMP_E_INVALID_ARG;
  Lock downloads(downloadsLock_);
  if (index >= downloads_.size()) return HRTMP_E_NOT_FOUND;
  *id = downloadsCursor_.at(index)->first;
  return HRTMP_OK;
}

bool CDownloadEngine::getDownloadInfo(uint64_t id, DownloadInfo& info) {
  Lock downloads(downloadsLock_);
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return false;
  info = found->second;
  return true;
}

int32_t CDownloadEngine::copyStringField(uint64_t id, std::wstring DownloadInfo::*field, wchar_t* buffer,
                                         uint32_t* capacity) {
  DownloadInfo info;
  if (!getDownloadInfo(id, info)) return HRTMP_E_NOT_FOUND;
  return CopyToCallerBuffer(info.*field, buffer, capacity);
}

int32_t CDownloadEngine::getDownloadUrl(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return copyStringField(id, &DownloadInfo::url, buffer, capacity);
}

int32_t CDownloadEngine::getDownloadTitle(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return copyStringField(id, &DownloadInfo::title, buffer, capacity);
}

int32_t CDownloadEngine::getDownloadOutput(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return copyStringField(id, &DownloadInfo::output, buffer, capacity);
}

int32_t CDownloadEngine::getDownloadDuration(uint64_t id, double* duration) {
  if (duration == nullptr) return HRTMP_E_INVALID_ARG;
  DownloadInfo info;
  if (!getDownloadInfo(id, info)) return HRTMP_E_NOT_FOUND;
  *duration = info.duration;
  return HRTMP_OK;
}

// Reads one value of the download's item, or stores waitingValue for a registered download
// without an item. The waiting check runs under runningLock_ where the caller asks for it
// (the allowed order: runningLock_, then downloadsLock_).
template <typename T, typename Read>
int32_t CDownloadEngine::readItemValue(uint64_t id, T* out, T waitingValue, bool waitingCheckUnderRunningLock,
                                       Read read) {
  if (out == nullptr) return HRTMP_E_INVALID_ARG;
  bool known = false;
  {
    Lock running(runningLock_);
    auto found = running_.find(id);
    if (found != running_.end() && found->second.item) {
      *out = read(*found->second.item);
      return HRTMP_OK;
    }
    if (waitingCheckUnderRunningLock) known = existsDownload(id);
  }
  if (!waitingCheckUnderRunningLock) known = existsDownload(id);
  if (!known) return HRTMP_E_NOT_FOUND;
  *out = waitingValue;
  return HRTMP_OK;
}

int32_t CDownloadEngine::getDownloadState(uint64_t id, uint32_t* state) {
  return readItemValue<uint32_t>(id, state, HRTMP_STATE_WAITING, false, [](const qvl::item::CDownloadItem& item) {
    return static_cast<uint32_t>(item.getState());
  });
}

int32_t CDownloadEngine::isDownloadComplete(uint64_t id, uint8_t* complete) {
  return readItemValue<uint8_t>(id, complete, 0, false, [](const qvl::item::CDownloadItem& item) {
    return static_cast<uint8_t>(item.getState() == HRTMP_STATE_COMPLETED ? 1 : 0);
  });
}

int32_t CDownloadEngine::getDownloadProgress(uint64_t id, float* progress) {
  return readItemValue<float>(id, progress, 0.0f, true,
                              [](const qvl::item::CDownloadItem& item) { return item.getProgress(); });
}

int32_t CDownloadEngine::getDownloadElapsedTime(uint64_t id, float* elapsedTime) {
  return readItemValue<float>(id, elapsedTime, 0.0f, true,
                              [](const qvl::item::CDownloadItem& item) { return item.getElapsedTime(); });
}

int32_t CDownloadEngine::getDownloadSpeed(uint64_t id, float* speed) {
  return readItemValue<float>(id, speed, 0.0f, true,
                              [](const qvl::item::CDownloadItem& item) { return item.getSpeed(); });
}

// ---- host registrations ----------------------------------------------------------------

void CDownloadEngine::setHostFunctions(const HostFunctions& functions) noexcept {
  hostFunctions_.started.store(functions.started);
  hostFunctions_.completed.store(functions.completed);
  hostFunctions_.event23.store(functions.event23);
  hostFunctions_.event24.store(functions.event24);
  hostFunctions_.stopped.store(functions.stopped);
  hostFunctions_.progress.store(functions.progress);
  hostFunctions_.failed.store(functions.failed);
  hostFunctions_.paramChanged.store(functions.paramChanged);
}

bool CDownloadEngine::hasHostListener() const noexcept {
  return hostCallback_.load() != nullptr || hostFunctions_.started.load() != nullptr ||
         hostFunctions_.completed.load() != nullptr || hostFunctions_.event23.load() != nullptr ||
         hostFunctions_.event24.load() != nullptr || hostFunctions_.stopped.load() != nullptr ||
         hostFunctions_.progress.load() != nullptr || hostFunctions_.failed.load() != nullptr ||
         hostFunctions_.paramChanged.load() != nullptr;
}

// ---- the event queue and the dispatch task ---------------------------------------------

int CDownloadEngine::queueEvent(const EngineEvent& event) {
  if (event.id == 0) return 1;
  {
    Lock events(eventsLock_);
    if (events_.size() >= kMaxQueuedEvents) return HRTMP_E_LIMIT;
    events_.push_back(event);
  }
  eventsWake_.notify_all();
  return 0;
}

void CDownloadEngine::dispatchLoop() {
  while (!stopping_.load()) {
    Lock events(eventsLock_);
    eventsWake_.wait(events, [this] { return stopping_.load() || !events_.empty(); });
    if (stopping_.load()) break;
    if (!hasHostListener()) {
      // The records stay queued until someone listens.
      eventsWake_.wait_for(events, kListenerPoll, [this] { return stopping_.load(); });
      continue;
    }
    events.unlock();
    while (!stopping_.load()) {
      EngineEvent event;
      {
        Lock front(eventsLock_);
        if (events_.empty()) break;
        event = events_.front();
        events_.pop_front();
      }
      deliver(event);
    }
  }
  Lock events(eventsLock_);
  events_.clear();
}

// Called with no lock held. The object comes first, then the plain function of the same
// position; a type outside the table is skipped.
void CDownloadEngine::deliver(const EngineEvent& event) {
  hrtmp::IDownloadCallback* callback = hostCallback_.load();
  const uint64_t id = event.id;
  CHostCallScope scope(HostCallKind::kNotification, id);
  switch (event.type) {
    case kEventStarted:
      if (callback != nullptr) callback->onDownloadStarted(id);
      if (auto function = hostFunctions_.started.load()) function(id);
      break;
    case kEventCompleted:
      if (callback != nullptr) callback->onDownloadCompleted(id);
      if (auto function = hostFunctions_.completed.load()) function(id);
      break;
    case kEventEvent23:
      if (callback != nullptr) callback->onDownloadEvent23(id);
      if (auto function = hostFunctions_.event23.load()) function(id);
      break;
    case kEventEvent24:
      if (callback != nullptr) callback->onDownloadEvent24(id);
      if (auto function = hostFunctions_.event24.load()) function(id);
      break;
    case kEventStopped:
      if (callback != nullptr) callback->onDownloadStopped(id);
      if (auto function = hostFunctions_.stopped.load()) function(id);
      break;
    case kEventProgress:
      if (callback != nullptr)
        callback->onDownloadProgress(id, event.downloadedBytes, event.progress, event.elapsedTime, event.speed);
      if (auto function = hostFunctions_.progress.load())
        function(id, event.downloadedBytes, event.progress, event.elapsedTime, event.speed);
      break;
    case kEventFailed:
      if (callback != nullptr) callback->onDownloadFailed(id, event.error1, event.error2);
      if (auto function = hostFunctions_.failed.load()) function(id, event.error1, event.error2);
      break;
    case kEventParamChanged:
      if (callback != nullptr) callback->onDownloadParamChanged(id, event.param);
      if (auto function = hostFunctions_.paramChanged.load()) function(id, event.param);
      break;
    default:
      break;
  }
}

// ---- notifications from items ----------------------------------------------------------

void CDownloadEngine::queueItemEvent(const EngineEvent& event) {
  if (stopping_.load()) return;
  queueEvent(event);
}

void __cdecl CDownloadEngine::onDownloadStarted(uint64_t id) { queueItemEvent(makeEvent(id, kEventStarted)); }
void __cdecl CDownloadEngine::onDownloadCompleted(uint64_t id) { queueItemEvent(makeEvent(id, kEventCompleted)); }
void __cdecl CDownloadEngine::onDownloadEvent23(uint64_t id) { queueItemEvent(makeEvent(id, kEventEvent23)); }
void __cdecl CDownloadEngine::onDownloadEvent24(uint64_t id) { queueItemEvent(makeEvent(id, kEventEvent24)); }
void __cdecl CDownloadEngine::onDownloadStopped(uint64_t id) { queueItemEvent(makeEvent(id, kEventStopped)); }

void __cdecl CDownloadEngine::onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress,
                                                 float elapsedTime, float speed) {
  EngineEvent event = makeEvent(id, kEventProgress);
  event.downloadedBytes = downloadedBytes;
  event.progress = progress;
  event.elapsedTime = elapsedTime;
  event.speed = speed;
  queueItemEvent(event);
}

void __cdecl CDownloadEngine::onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  EngineEvent event = makeEvent(id, kEventFailed);
  event.error1 = error1;
  event.error2 = error2;
  queueItemEvent(event);
}

void __cdecl CDownloadEngine::onDownloadParamChanged(uint64_t id, uint32_t param) {
  if (stopping_.load()) return;
  if (param == HRTMP_PARAM_OUTPUT) {
    // The two locks one after the other: the record is up to date before the host hears.
    std::wstring output;
    {
      Lock running(runningLock_);
      auto found = running_.find(id);
      if (found != running_.end() && found->second.item) output = found->second.item->getOutput();
    }
    if (!output.empty()) {
      Lock downloads(downloadsLock_);
      auto found = downloads_.find(id);
      if (found != downloads_.end()) found->second.output = output;
    }
  }
  EngineEvent event = makeEvent(id, kEventParamChanged);
  event.param = param;
  queueItemEvent(event);
}

int32_t __cdecl CDownloadEngine::sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                                uint32_t packetSize, const uint8_t* packetData,
                                                uint32_t responseCapacity) {
  if (stopping_.load()) return -1;
  CHostCallScope scope(HostCallKind::kSendRtmp, id);
  if (hrtmp::ISendRtmpPacketCallback* callback = hostSendRtmp_.load()) {
    return callback->sendRtmpPacket(response, id, socket, packetType, packetSize, packetData, responseCapacity);
  }
  if (hrtmp_SendRtmpPacket function = hostSendRtmpFunction_.load()) {
    return function(response, id, socket, packetType, packetSize, packetData, responseCapacity);
  }
  return -1;
}

// ---- scheduling ------------------------------------------------------------------------

void CDownloadEngine::wakeScheduler() {
  // The scheduler's wait condition is tested under downloadsLock_; passing through the lock
  // after a change it tests (the stop flag, the running count) means the scheduler either
  // sees the change or is already waiting when the notification comes.
  { Lock downloads(downloadsLock_); }
  schedulerWake_.notify_all();
}

// Whether the scheduler has something to do: the engine stops, or a download waits and a
// running place is free. Tested under downloadsLock_ alone, so the running table is seen
// through runningCount_ (taking runningLock_ here would invert the lock order).
bool CDownloadEngine::schedulerMayStartLocked() const {
  if (stopping_.load()) return true;
  return waitingCount_ > 0 && runningCount_.load() < static_cast<uint32_t>(maxRunning_.load());
}

void CDownloadEngine::schedulerLoop() {
  while (!stopping_.load()) {
    {
      Lock downloads(downloadsLock_);
      schedulerWake_.wait(downloads, [this] { return schedulerMayStartLocked(); });
      if (stopping_.load()) break;
    }
    startWaitingDownloads();
  }
  Lock downloads(downloadsLock_);
  clearDownloadsLocked();
}

void CDownloadEngine::startWaitingDownloads() {
  while (!stopping_.load()) {
    uint64_t id = 0;
    if (!findNextWaiting(id)) return;
    {
      Lock running(runningLock_);
      if (running_.size() >= static_cast<uint32_t>(maxRunning_.load())) return;
      std::shared_ptr<CTask> task = pool_.Run([this, id] { runDownload(id); });
      if (!task) {
        // No way to run it: report it like a run that could not launch, rather than let it
        // wait for ever (or let the scheduler pick it again and again).
        LOG_ERROR(kTag) << L"Failed to start the run task. ID: " << id;
        eraseDownload(id);
        EngineEvent event = makeEvent(id, kEventFailed);
        event.error1 = HRTMP_E_LAUNCH;
        event.error2 = kEngineErrorDetail;
        queueEvent(event);
        continue;
      }
      running_[id] = RunningEntry{std::move(task), nullptr};
      runningCount_.store(running_.size());
    }
    markStarted(id);
  }
}

bool CDownloadEngine::findNextWaiting(uint64_t& id) {
  Lock downloads(downloadsLock_);
  id = NextWaiting(downloads_, WaitingClockMs());
  return id != 0;
}

void CDownloadEngine::markStarted(uint64_t id) {
  Lock downloads(downloadsLock_);
  auto found = downloads_.find(id);
  if (found == downloads_.end() || found->second.started) return;
  found->second.started = true;
  --waitingCount_;
}

// ---- run tasks -------------------------------------------------------------------------

void CDownloadEngine::runDownload(uint64_t id) {
  DownloadInfo info;
  std::shared_ptr<qvl::item::CDownloadItem> item;
  try {
    Lock running(runningLock_);
    item = prepareRunLocked(id, info);
  } catch (...) {
    // The item could not be built: no memory for its buffers, or its pipe server's "Failed
    // to create event". The download still gets its final notification, in the form of a
    // run that could not launch.
    LOG_ERROR(kTag) << L"Failed to create the download item. ID: " << id;
    item.reset();
    EngineEvent event = makeEvent(id, kEventFailed);
    event.error1 = HRTMP_E_LAUNCH;
    event.error2 = kEngineErrorDetail;
    queueEvent(event);
  }
  if (item) {
    item->setDownloadCallback(this);
    item->setSendRtmpCallback(this);
    const uint32_t result = item->run(info.url, info.title, info.output, info.format);
    if (result != 0) {
      EngineEvent event = makeEvent(id, kEventFailed);
      event.error1 = result;
      event.error2 = kEngineErrorDetail;
      queueEvent(event);
    }
  }
  endRun(id);
  // The last reference may be this one; the item's end (pipe thread, downloader) then runs
  // here, before the task counts as finished.
  item.reset();
}

// Creates and stores the item, then decides whether it may run, all under runningLock_: a
// stop that looks for the item either finds it or has already erased the record, which
// makes this run skip. Returns the item to run, or null to skip.
std::shared_ptr<qvl::item::CDownloadItem> CDownloadEngine::prepareRunLocked(uint64_t id, DownloadInfo& info) {
  auto found = running_.find(id);
  if (found == running_.end() || found->second.item) return nullptr;
  found->second.item = std::make_shared<qvl::item::CDownloadItem>(id);
  if (stopping_.load()) return nullptr;
  if (!getDownloadInfo(id, info)) return nullptr;  // runningLock_, then downloadsLock_: allowed
  return found->second.item;
}

void CDownloadEngine::endRun(uint64_t id) {
  eraseDownload(id);
  RunningEntry removed;
  {
    Lock running(runningLock_);
    removed = takeRunningLocked(id);
  }
  removed = RunningEntry();
  wakeScheduler();
}

// ---- stopping --------------------------------------------------------------------------

RunningEntry CDownloadEngine::takeRunningLocked(uint64_t id) {
  RunningEntry entry;
  auto found = running_.find(id);
  if (found == running_.end()) return entry;
  entry = std::move(found->second);
  running_.erase(found);
  runningCount_.store(running_.size());
  return entry;
}

int32_t CDownloadEngine::stopDownload(uint64_t id) {
  // A waiting download is gone for good with its record.
  eraseDownload(id);
  RunningEntry copy;
  {
    Lock running(runningLock_);
    auto found = running_.find(id);
    if (found != running_.end() && found->second.item) copy = found->second;
  }
  int32_t result = HRTMP_OK;
  if (copy.item) {
    result = static_cast<int32_t>(copy.item->stop());
    if (copy.task) copy.task->wait();
  }
  RunningEntry removed;
  {
    Lock running(runningLock_);
    removed = takeRunningLocked(id);
  }
  wakeScheduler();
  return result;
}

int32_t CDownloadEngine::stopDownloadAll() {
  {
    Lock downloads(downloadsLock_);
    clearDownloadsLocked();
  }
  std::vector<std::pair<uint64_t, RunningEntry>> copies;
  {
    Lock running(runningLock_);
    copies.assign(running_.begin(), running_.end());
  }
  int32_t answer = HRTMP_OK;
  for (auto& [id, entry] : copies) {
    if (entry.item) answer = static_cast<int32_t>(entry.item->stop());
    if (entry.task) entry.task->wait();
  }
  // Only the entries stopped here: one that the scheduler added meanwhile belongs to a run
  // that nobody has stopped, and dropping it would hide that run from every stop.
  std::vector<RunningEntry> removed;
  {
    Lock running(runningLock_);
    for (const auto& copy : copies) removed.push_back(takeRunningLocked(copy.first));
  }
  removed.clear();
  wakeScheduler();
  return answer;
}

// ---- host commands ---------------------------------------------------------------------

int32_t CDownloadEngine::sendCmd2Item(uint64_t id, const wchar_t* command) {
  if (command == nullptr) return HRTMP_E_INVALID_ARG;
  LOG_TRACE(kTag) << L"Try to send for item: '" << command << L"'. ID: " << id;
  std::shared_ptr<qvl::item::CDownloadItem> item;
  {
    Lock running(runningLock_);
    auto found = running_.find(id);
    if (found == running_.end() || !found->second.item) return HRTMP_E_NOT_FOUND;
    item = found->second.item;
  }
  // The exchange may wait seconds for a downloader that does not answer; the shared copy
  // keeps the item alive without holding up the queries, run ends and output changes.
  return static_cast<int32_t>(item->sendCustomCommand(command));
}

int32_t CDownloadEngine::sendCmd(const wchar_t* command) {
  if (command == nullptr || *command == L'\0') return HRTMP_OK;
  LOG_TRACE(kTag) << L"Try to send: '" << command << L"'";
  std::vector<std::shared_ptr<qvl::item::CDownloadItem>> items;
  {
    Lock running(runningLock_);
    for (const auto& [id, entry] : running_) {
      if (entry.item) items.push_back(entry.item);  // ascending identifiers: the map's order
    }
  }
  for (const auto& item : items) item->sendCustomCommand(command);
  return HRTMP_OK;
}

}  // namespace qvl::engine
