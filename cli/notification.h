// One notification from the library, copied off its thread.
#pragma once

#include <cstdint>
#include <string>

namespace zarnget {

enum class NotificationKind { kStarted, kCompleted, kStopped, kProgress, kFailed, kParamChanged, kEvent23, kEvent24 };

struct SNotification {
  NotificationKind kind = NotificationKind::kStarted;
  uint64_t id = 0;
  uint64_t downloadedBytes = 0;  // kProgress
  float progress = 0;            // kProgress
  float elapsedTime = 0;         // kProgress
  float speed = 0;               // kProgress
  uint32_t error1 = 0;           // kFailed
  uint32_t error2 = 0;           // kFailed
  uint32_t param = 0;            // kParamChanged
  std::wstring output;           // kParamChanged with param 1: the new output, if still known
};

const wchar_t* KindName(NotificationKind kind);

}  // namespace zarnget
