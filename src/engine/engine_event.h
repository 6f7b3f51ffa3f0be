// EngineEvent: one notification waiting in the engine's queue for delivery to the host.
// The type codes are the downloader's request types for the same happenings.
#pragma once

#include "ipc/frame.h"

#include <cstdint>

namespace qvl::engine {

constexpr uint32_t kEventParamChanged = qvl::ipc::REQ_TYPE_PARAM;
constexpr uint32_t kEventStarted = 22;
constexpr uint32_t kEventEvent23 = 23;
constexpr uint32_t kEventEvent24 = 24;
constexpr uint32_t kEventFailed = qvl::ipc::REQ_TYPE_ERROR;
constexpr uint32_t kEventProgress = qvl::ipc::REQ_TYPE_PROGRESS;
constexpr uint32_t kEventStopped = qvl::ipc::REQ_TYPE_STOPPED;
constexpr uint32_t kEventCompleted = qvl::ipc::REQ_TYPE_COMPLETED;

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
