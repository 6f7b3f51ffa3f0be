#include "recording_callback.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qvl::itemtest {

void CRecordingCallback::setRtmpAnswer(int32_t result, std::vector<uint8_t> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtmpResult_ = result;
  rtmpAnswer_ = std::move(answer);
}

std::vector<SNotification> CRecordingCallback::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

void CRecordingCallback::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.clear();
  rtmpCalls_.clear();
}

std::vector<std::wstring> CRecordingCallback::kinds() const {
  std::vector<std::wstring> result;
  for (const SNotification& n : notifications()) result.push_back(n.kind);
  return result;
}

std::vector<SRtmpCall> CRecordingCallback::rtmpCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rtmpCalls_;
}

bool CRecordingCallback::waitFor(const std::wstring& kind, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate searches the whole history, so a kind that arrived before this call succeeds at
  // once. The result is false when the time runs out first.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::any_of(notifications_.begin(), notifications_.end(),
                       [&](const SNotification& n) { return n.kind == kind; });
  });
}

void CRecordingCallback::add(SNotification notification) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(std::move(notification));
  }
  // Waiters are woken after the lock is released, so they need not block on it again.
  changed_.notify_all();
}

void CRecordingCallback::onDownloadStarted(uint64_t id) { add({L"started", id}); }
void CRecordingCallback::onDownloadCompleted(uint64_t id) { add({L"completed", id}); }
void CRecordingCallback::onDownloadEvent23(uint64_t id) { add({L"event23", id}); }
void CRecordingCallback::onDownloadEvent24(uint64_t id) { add({L"event24", id}); }
void CRecordingCallback::onDownloadStopped(uint64_t id) { add({L"stopped", id}); }

void CRecordingCallback::onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                            float speed) {
  SNotification n{L"progress", id};
  n.bytes = downloadedBytes;
  n.progress = progress;
  n.elapsedTime = elapsedTime;
  n.speed = speed;
  add(n);
}

void CRecordingCallback::onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  SNotification n{L"failed", id};
  n.first = error1;
  n.second = error2;
  add(n);
}

void CRecordingCallback::onDownloadParamChanged(uint64_t id, uint32_t param) {
  SNotification n{L"param", id};
  n.first = param;
  add(n);
}

int32_t CRecordingCallback::sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                           uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  SRtmpCall call;
  call.id = id;
  call.socket = socket;
  call.packetType = packetType;
  call.dataIsNull = packetData == nullptr;
  // For null data packetSize is ignored and packet stays empty; dataIsNull tells this from a
  // zero-length packet with a real pointer.
  if (packetData != nullptr) call.packet.assign(packetData, packetData + packetSize);
  call.responseCapacity = responseCapacity;
  rtmpCalls_.push_back(std::move(call));
  // Only the copied bytes are capped by the capacity. The preset result is returned unchanged, so
  // a test can claim 65536 while supplying 65535 bytes.
  const size_t fits = std::min<size_t>(rtmpAnswer_.size(), responseCapacity);
  if (fits > 0) std::memcpy(response, rtmpAnswer_.data(), fits);
  return rtmpResult_;
}

}  // namespace qvl::itemtest
