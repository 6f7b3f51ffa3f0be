// The order in which waiting downloads start: the oldest registration first, and among
// registrations of the same clock tick the highest identifier. Times come from a 64-bit
// millisecond clock, so the order holds however long the process runs.
#pragma once

#include "engine/download_records.h"

#include <cstdint>
#include <map>

namespace qvl::engine {

// Milliseconds of a monotonic clock; what DownloadInfo::createdAt holds.
int64_t WaitingClockMs();

// The identifier of the waiting download to start next at time now, or 0 when none waits.
// A record registered after now (on another thread, a tick ahead) is not yet due.
uint64_t NextWaiting(const std::map<uint64_t, DownloadInfo>& downloads, int64_t now);

}  // namespace qvl::engine
