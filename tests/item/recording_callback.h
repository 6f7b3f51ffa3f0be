// A stand-in for the engine as an item's two callbacks: records every notification and every
// send-RTMP call, and answers send-RTMP calls with a preset result.
//
// Thread: notifications come from the run thread and the item's server thread; every field
// is guarded by mutex_.
#pragma once

#include "zarnlib.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::itemtest {

struct SNotification {
  std::wstring kind;  // started, completed, event23, event24, stopped, progress, failed, param
  uint64_t id = 0;
  uint64_t bytes = 0;
  float progress = 0, elapsedTime = 0, speed = 0;
  uint32_t first = 0, second = 0;  // failed: error1, error2; param: the parameter
};

struct SRtmpCall {
  uint64_t id = 0;
  int32_t socket = 0;
  int32_t packetType = 0;
  std::vector<uint8_t> packet;
  bool dataIsNull = false;
  uint32_t responseCapacity = 0;
};

class CRecordingCallback final : public hrtmp::IDownloadCallback, public hrtmp::ISendRtmpPacketCallback {
 public:
  CRecordingCallback() = default;
  CRecordingCallback(const CRecordingCallback&) = delete;
  CRecordingCallback& operator=(const CRecordingCallback&) = delete;

  // The next send-RTMP calls write answer into the response and return result.
  void setRtmpAnswer(int32_t result, std::vector<uint8_t> answer);

  std::vector<SNotification> notifications() const;
  // Forgets the notifications and send-RTMP calls so far (a test's next item starts afresh).
  void clear();
  // The notification kinds in order, e.g. {"started", "progress", "completed"}.
  std::vector<std::wstring> kinds() const;
  std::vector<SRtmpCall> rtmpCalls() const;
  // Waits up to timeoutMs until a notification of that kind has arrived.
  bool waitFor(const std::wstring& kind, int timeoutMs) const;

  void __cdecl onDownloadStarted(uint64_t id) override;
  void __cdecl onDownloadCompleted(uint64_t id) override;
  void __cdecl onDownloadEvent23(uint64_t id) override;
  void __cdecl onDownloadEvent24(uint64_t id) override;
  void __cdecl onDownloadStopped(uint64_t id) override;
  void __cdecl onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                  float speed) override;
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override;
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override;
  int32_t __cdecl sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                 uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) override;

 private:
  void add(SNotification notification);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SNotification> notifications_;
  std::vector<SRtmpCall> rtmpCalls_;
  int32_t rtmpResult_ = -1;
  std::vector<uint8_t> rtmpAnswer_;
};

}  // namespace qvl::itemtest
