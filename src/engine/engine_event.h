// EngineEvent: one notification waiting in the engine's queue for delivery to the host.
// The type codes are the downloader's request types for the same happenings.
#pragma once

#include "ipc/frame.h"
#include "zarnlib.h"

#include <cstdint>

namespace qvl::engine {

constexpr uint32_t kEventParamChanged = HRTMP_EVENT_PARAM_CHANGED;
constexpr uint32_t kEventStarted = HRTMP_EVENT_STARTED;
constexpr uint32_t kEventEvent23 = HRTMP_EVENT_23;
constexpr uint32_t kEventEvent24 = HRTMP_EVENT_24;
constexpr uint32_t kEventFailed = HRTMP_EVENT_FAILED;
constexpr uint32_t kEventProgress = HRTMP_EVENT_PROGRESS;
constexpr uint32_t kEventStopped = HRTMP_EVENT_STOPPED;
constexpr uint32_t kEventCompleted = HRTMP_EVENT_COMPLETED;
static_assert(kEventParamChanged == qvl::ipc::REQ_TYPE_PARAM && kEventFailed == qvl::ipc::REQ_TYPE_ERROR &&
                  kEventProgress == qvl::ipc::REQ_TYPE_PROGRESS && kEventStopped == qvl::ipc::REQ_TYPE_STOPPED &&
                  kEventCompleted == qvl::ipc::REQ_TYPE_COMPLETED,
              "the header's event numbers are the downloader's request types");

// Fields a type does not use stay zero.
struct EngineEvent {
  uint64_t id = 0;  // never 0 in the queue
  uint32_t type = 0;
  uint64_t downloadedBytes = 0;  // 26
  float progress = 0.0f;         // 26
  float elapsedTime = 0.0f;      // 26
  float speed = 0.0f;            // 26
  uint32_t error1 = 0;           // 25
  uint32_t error2 = 0;           // 25
  uint32_t param = 0;            // 2
};

}  // namespace qvl::engine
