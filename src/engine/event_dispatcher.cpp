#include "engine/event_dispatcher.h"

#include "engine/host_call.h"
#include "logger/log.h"

#include <chrono>

namespace qvl::engine {
namespace {

constexpr const wchar_t* kTag = L"Mgr";
// While records are queued and nothing is registered, the dispatch task looks again this
// often: registering a callback does not wake it.
constexpr auto kListenerPoll = std::chrono::milliseconds(50);

}  // namespace

bool IsFinalEvent(uint32_t type) noexcept {
  return type == kEventCompleted || type == kEventStopped || type == kEventFailed;
}

CEventDispatcher::CEventDispatcher(const std::atomic<bool>& stopping) : stopping_(stopping) {}

int CEventDispatcher::queue(const EngineEvent& event) {
  if (event.id == 0) return 1;
  bool refused = false;
  bool firstRefusal = false;
  {
    Lock guard(lock_);
    const bool final = IsFinalEvent(event.type);
    auto older = event.type == kEventProgress ? progressAt_.find(event.id) : progressAt_.end();
    if (older != progressAt_.end()) {
      // Superseded: the host needs the latest figures, not every step on the way.
      queue_.erase(older->second);
      older->second = queue_.insert(queue_.end(), event);
    } else if (!final && boundedCount_ >= kMaxQueuedEvents) {
      refused = true;
      firstRefusal = !refusing_;
      refusing_ = true;
    } else {
      const Queue::iterator added = queue_.insert(queue_.end(), event);
      if (!final) ++boundedCount_;
      if (event.type == kEventProgress) progressAt_.emplace(event.id, added);
    }
  }
  if (refused) {
    // Once per filling, not once per record: a host that does not listen would flood the log.
    if (firstRefusal) {
      LOG_WARNING(kTag) << L"The notification queue is full: notifications other than a download's end and its "
                           L"latest progress are dropped. Type: "
                        << event.type << L". ID: " << event.id;
    }
    return HRTMP_E_LIMIT;
  }
  wake_.notify_all();
  return 0;
}

size_t CEventDispatcher::size() const {
  Lock guard(lock_);
  return queue_.size();
}

void CEventDispatcher::wake() {
  // Passing through the lock orders the flag before the dispatcher's next look at it.
  { Lock guard(lock_); }
  wake_.notify_all();
}

void CEventDispatcher::setCallback(hrtmp::IDownloadCallback* callback) {
  callback_.store(callback);
  notificationGate_.waitForEarlierCalls();
}

void CEventDispatcher::setSendRtmp(hrtmp::ISendRtmpPacketCallback* callback) {
  sendRtmp_.store(callback);
  sendRtmpGate_.waitForEarlierCalls();
}

void CEventDispatcher::setSendRtmpFunction(hrtmp_SendRtmpPacket function) {
  sendRtmpFunction_.store(function);
  sendRtmpGate_.waitForEarlierCalls();
}

void CEventDispatcher::setFunctions(const HostFunctions& functions) {
  functions_.started.store(functions.started);
  functions_.completed.store(functions.completed);
  functions_.event23.store(functions.event23);
  functions_.event24.store(functions.event24);
  functions_.stopped.store(functions.stopped);
  functions_.progress.store(functions.progress);
  functions_.failed.store(functions.failed);
  functions_.paramChanged.store(functions.paramChanged);
  notificationGate_.waitForEarlierCalls();
}

bool CEventDispatcher::hasListener() const noexcept {
  return callback_.load() != nullptr || functions_.started.load() != nullptr ||
         functions_.completed.load() != nullptr || functions_.event23.load() != nullptr ||
         functions_.event24.load() != nullptr || functions_.stopped.load() != nullptr ||
         functions_.progress.load() != nullptr || functions_.failed.load() != nullptr ||
         functions_.paramChanged.load() != nullptr;
}

bool CEventDispatcher::takeFront(EngineEvent& event) {
  Lock guard(lock_);
  if (queue_.empty()) return false;
  event = queue_.front();
  if (event.type == kEventProgress) progressAt_.erase(event.id);
  if (!IsFinalEvent(event.type)) --boundedCount_;
  refusing_ = false;
  queue_.pop_front();
  return true;
}

void CEventDispatcher::clear() {
  Lock guard(lock_);
  queue_.clear();
  progressAt_.clear();
  boundedCount_ = 0;
  refusing_ = false;
}

void CEventDispatcher::run() {
  while (!stopping_.load()) {
    {
      Lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_.load() || !queue_.empty(); });
      if (stopping_.load()) break;
      if (!hasListener()) {
        // The records stay queued until someone listens.
        wake_.wait_for(guard, kListenerPoll, [this] { return stopping_.load(); });
        continue;
      }
    }
    EngineEvent event;
    // A listener may unregister between two records: what follows then waits for the next one.
    while (!stopping_.load() && hasListener() && takeFront(event)) deliver(event);
  }
  clear();
}

// The object comes first, then the plain function of the same position; a type outside the
// table is skipped.
void CEventDispatcher::deliver(const EngineEvent& event) {
  CHostCallScope scope(HostCallKind::kNotification, event.id);
  deliverToObject(event);
  deliverToFunction(event);
}

void CEventDispatcher::deliverToObject(const EngineEvent& event) {
  CListenerGate::CCall call(notificationGate_);
  hrtmp::IDownloadCallback* callback = callback_.load();
  if (callback == nullptr) return;
  const uint64_t id = event.id;
  switch (event.type) {
    case kEventStarted:
      callback->onDownloadStarted(id);
      break;
    case kEventCompleted:
      callback->onDownloadCompleted(id);
      break;
    case kEventEvent23:
      callback->onDownloadEvent23(id);
      break;
    case kEventEvent24:
      callback->onDownloadEvent24(id);
      break;
    case kEventStopped:
      callback->onDownloadStopped(id);
      break;
    case kEventProgress:
      callback->onDownloadProgress(id, event.downloadedBytes, event.progress, event.elapsedTime, event.speed);
      break;
    case kEventFailed:
      callback->onDownloadFailed(id, event.error1, event.error2);
      break;
    case kEventParamChanged:
      callback->onDownloadParamChanged(id, event.param);
      break;
    default:
      break;
  }
}

void CEventDispatcher::deliverToFunction(const EngineEvent& event) {
  CListenerGate::CCall call(notificationGate_);
  const uint64_t id = event.id;
  switch (event.type) {
    case kEventStarted:
      if (auto function = functions_.started.load()) function(id);
      break;
    case kEventCompleted:
      if (auto function = functions_.completed.load()) function(id);
      break;
    case kEventEvent23:
      if (auto function = functions_.event23.load()) function(id);
      break;
    case kEventEvent24:
      if (auto function = functions_.event24.load()) function(id);
      break;
    case kEventStopped:
      if (auto function = functions_.stopped.load()) function(id);
      break;
    case kEventProgress:
      if (auto function = functions_.progress.load())
        function(id, event.downloadedBytes, event.progress, event.elapsedTime, event.speed);
      break;
    case kEventFailed:
      if (auto function = functions_.failed.load()) function(id, event.error1, event.error2);
      break;
    case kEventParamChanged:
      if (auto function = functions_.paramChanged.load()) function(id, event.param);
      break;
    default:
      break;
  }
}

int32_t CEventDispatcher::sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                         uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) {
  if (stopping_.load()) return -1;
  CHostCallScope scope(HostCallKind::kSendRtmp, id);
  CListenerGate::CCall call(sendRtmpGate_);
  if (hrtmp::ISendRtmpPacketCallback* callback = sendRtmp_.load()) {
    return callback->sendRtmpPacket(response, id, socket, packetType, packetSize, packetData, responseCapacity);
  }
  if (hrtmp_SendRtmpPacket function = sendRtmpFunction_.load()) {
    return function(response, id, socket, packetType, packetSize, packetData, responseCapacity);
  }
  return -1;
}

}  // namespace qvl::engine
