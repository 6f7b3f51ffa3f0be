#include "engine/download_engine.h"

#include "engine/caller_buffer.h"
#include "engine/download_check.h"
#include "engine/log_url.h"
#include "engine/output_path.h"
#include "engine/waiting_queue.h"
#include "item/downloader_process.h"
#include "logger/log.h"
#include "sys/config.h"
#include "sys/module.h"
#include "sys/privileges.h"
#include "sys/timed_wait.h"
#include "sys/user_only_security.h"

#include <utility>
#include <vector>

namespace qvl::engine {
namespace {

constexpr const wchar_t* kTag = L"Mgr";
constexpr uint32_t kEngineErrorDetail = HRTMP_ENGINE_ERROR_DETAIL;
// Besides one worker per running download: the dispatch task and the scheduler task.
constexpr size_t kLongLivedTasks = 2;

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
  DWORD preLaunchWaitMs = qvl::sys::kDefaultPreLaunchWaitMs;
  if (qvl::sys::ReadPreLaunchWait(preLaunchWaitMs) == 0) preLaunchWaitMs_ = preLaunchWaitMs;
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
  // The runs' callback pipes use it; its first build may need the loader lock (see there).
  qvl::sys::PrimeUserOnlySecurity();
  // The dispatcher's first timed wait would otherwise look its clock up under the loader lock.
  qvl::sys::PrimeTimedWaits();
  // Without its threads, or without either long-lived task, nothing would ever be delivered
  // or started: the start fails and the engine stays stopped.
  const DWORD poolResult = pool_.Start(static_cast<size_t>(maxRunning_.load()) + kLongLivedTasks);
  if (poolResult != 0) {
    LOG_ERROR(kTag) << L"Failed to start the engine's threads. Error: " << static_cast<unsigned long>(poolResult);
    stopping_.store(true);
    return HRTMP_E_NOT_STARTED;
  }
  dispatchTask_ = pool_.Run([this] { dispatcher_.run(); });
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
    dispatcher_.wake();
    dispatchTask_->wait();
  }
  if (schedulerTask_) {
    registry_.wake();
    schedulerTask_->wait();
  }
  stopDownloadAll();
  // Every body has ended once the workers have; only then may the tables go.
  pool_.Stop();
  runs_.takeAll().clear();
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
  const int32_t checked = CheckNewDownload(url, orEmpty(output), format);
  if (checked != HRTMP_OK) {
    LOG_TRACE(kTag) << L"Start download. Refused: " << checked << L".";
    return checked;
  }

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
  const int32_t result = registry_.add(newId, std::move(info));
  if (result == HRTMP_OK && id != nullptr) *id = newId;
  if (corrected) {
    LOG_TRACE(kTag) << L"Start download. Output was corrected: '" << rebuilt << L"'.";
    EngineEvent event = makeEvent(newId, kEventParamChanged);
    event.param = HRTMP_PARAM_OUTPUT;
    queueEvent(event);
  }
  return result;
}

// ---- queries ---------------------------------------------------------------------------

bool CDownloadEngine::existsDownload(uint64_t id) { return registry_.exists(id); }

int32_t CDownloadEngine::downloadCount(uint32_t* count) {
  if (count == nullptr) return HRTMP_E_INVALID_ARG;
  *count = static_cast<uint32_t>(registry_.count());
  return HRTMP_OK;
}

int32_t CDownloadEngine::downloadIdAt(uint32_t index, uint64_t* id) {
  if (id == nullptr) return HRTMP_E_INVALID_ARG;
  return registry_.idAt(index, *id) ? HRTMP_OK : HRTMP_E_NOT_FOUND;
}

bool CDownloadEngine::getDownloadInfo(uint64_t id, DownloadInfo& info) { return registry_.find(id, info); }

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
// without an item. The waiting check runs under the run table's lock where the caller asks
// for it (the run table then asks the registry: the allowed order).
template <typename T, typename Read>
int32_t CDownloadEngine::readItemValue(uint64_t id, T* out, T waitingValue, bool waitingCheckUnderRunLock, Read read) {
  if (out == nullptr) return HRTMP_E_INVALID_ARG;
  bool known = false;
  const bool running = runs_.readItem(
      id, [&](const qvl::item::CDownloadItem& item) { *out = read(item); },
      waitingCheckUnderRunLock ? &registry_ : nullptr, &known);
  if (running) return HRTMP_OK;
  if (!waitingCheckUnderRunLock) known = registry_.exists(id);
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
    // The two owners one after the other: the record is up to date before the host hears.
    std::wstring output;
    if (const CRunTable::ItemPtr item = runs_.item(id)) output = item->getOutput();
    if (!output.empty()) registry_.setOutput(id, output);
  }
  EngineEvent event = makeEvent(id, kEventParamChanged);
  event.param = param;
  queueItemEvent(event);
}

int32_t __cdecl CDownloadEngine::sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                                uint32_t packetSize, const uint8_t* packetData,
                                                uint32_t responseCapacity) {
  return dispatcher_.sendRtmpPacket(response, id, socket, packetType, packetSize, packetData, responseCapacity);
}

// ---- scheduling ------------------------------------------------------------------------

// Whether the scheduler has something to do: the engine stops, or a download waits and a
// running place is free. Tested under the registry's lock, so the run table is seen through
// its lock-free count.
bool CDownloadEngine::schedulerMayStart(size_t waiting) const {
  if (stopping_.load()) return true;
  return waiting > 0 && runs_.count() < static_cast<uint32_t>(maxRunning_.load());
}

void CDownloadEngine::schedulerLoop() {
  while (!stopping_.load()) {
    registry_.waitUntil([this](size_t waiting) { return schedulerMayStart(waiting); });
    if (stopping_.load()) break;
    startWaitingDownloads();
  }
  registry_.clear();
}

void CDownloadEngine::startWaitingDownloads() {
  while (!stopping_.load()) {
    const uint64_t id = registry_.nextWaiting(WaitingClockMs());
    if (id == 0) return;
    const CRunTable::EInsert inserted = runs_.insert(id, static_cast<uint32_t>(maxRunning_.load()),
                                                     [this, id] { return pool_.Run([this, id] { runDownload(id); }); });
    if (inserted == CRunTable::EInsert::kFull) return;
    if (inserted == CRunTable::EInsert::kNoTask) {
      // No way to run it: report it like a run that could not launch, rather than let it
      // wait for ever (or let the scheduler pick it again and again).
      LOG_ERROR(kTag) << L"Failed to start the run task. ID: " << id;
      registry_.erase(id);
      queueRunFailure(id, HRTMP_E_LAUNCH);
      continue;
    }
    registry_.markStarted(id);
  }
}

void CDownloadEngine::queueRunFailure(uint64_t id, uint32_t result) {
  EngineEvent event = makeEvent(id, kEventFailed);
  event.error1 = result;
  event.error2 = kEngineErrorDetail;
  queueEvent(event);
}

// ---- run tasks -------------------------------------------------------------------------

void CDownloadEngine::runDownload(uint64_t id) {
  DownloadInfo info;
  CRunTable::ItemPtr item;
  try {
    item = runs_.createItem(id, registry_, stopping_, info, preLaunchWaitMs_);
  } catch (...) {
    // The item could not be built: no memory for its buffers, or its pipe server's "Failed
    // to create event". The download still gets its final notification, in the form of a
    // run that could not launch.
    LOG_ERROR(kTag) << L"Failed to create the download item. ID: " << id;
    item.reset();
    queueRunFailure(id, HRTMP_E_LAUNCH);
  }
  if (item) {
    item->setDownloadCallback(this);
    item->setSendRtmpCallback(this);
    const uint32_t result = item->run(info.url, info.title, info.output, info.format);
    if (result != 0) queueRunFailure(id, result);
  }
  endRun(id);
  // The last reference may be this one; the item's end (pipe thread, downloader) then runs
  // here, before the task counts as finished.
  item.reset();
}

void CDownloadEngine::endRun(uint64_t id) {
  registry_.erase(id);
  {
    // Dropped outside the run table's lock: the item's end waits for its pipe thread.
    RunningEntry removed = runs_.take(id);
  }
  registry_.wake();
}

// ---- stopping --------------------------------------------------------------------------

int32_t CDownloadEngine::stopDownload(uint64_t id) {
  // A waiting download is gone for good with its record.
  registry_.erase(id);
  RunningEntry copy = runs_.entryWithItem(id);
  int32_t result = HRTMP_OK;
  if (copy.item) {
    result = static_cast<int32_t>(copy.item->stop());
    if (copy.task) copy.task->wait();
  }
  RunningEntry removed = runs_.take(id);
  removed = RunningEntry();
  registry_.wake();
  return result;
}

int32_t CDownloadEngine::stopDownloadAll() {
  registry_.clear();
  std::vector<std::pair<uint64_t, RunningEntry>> copies = runs_.entries();
  int32_t answer = HRTMP_OK;
  for (auto& [id, entry] : copies) {
    if (entry.item) answer = static_cast<int32_t>(entry.item->stop());
    if (entry.task) entry.task->wait();
  }
  // Only the entries stopped here: one that the scheduler added meanwhile belongs to a run
  // that nobody has stopped, and dropping it would hide that run from every stop.
  std::vector<RunningEntry> removed;
  for (const auto& copy : copies) removed.push_back(runs_.take(copy.first));
  removed.clear();
  registry_.wake();
  return answer;
}

// ---- host commands ---------------------------------------------------------------------

int32_t CDownloadEngine::sendCmd2Item(uint64_t id, const wchar_t* command) {
  if (command == nullptr) return HRTMP_E_INVALID_ARG;
  LOG_TRACE(kTag) << L"Try to send for item: '" << command << L"'. ID: " << id;
  // The exchange may wait seconds for a downloader that does not answer; the shared copy
  // keeps the item alive without holding up the queries, run ends and output changes.
  const CRunTable::ItemPtr item = runs_.item(id);
  if (!item) return HRTMP_E_NOT_FOUND;
  return static_cast<int32_t>(item->sendCustomCommand(command));
}

int32_t CDownloadEngine::sendCmd(const wchar_t* command) {
  if (command == nullptr || *command == L'\0') return HRTMP_OK;
  LOG_TRACE(kTag) << L"Try to send: '" << command << L"'";
  for (const auto& item : runs_.items()) item->sendCustomCommand(command);  // ascending identifiers
  return HRTMP_OK;
}

}  // namespace qvl::engine
