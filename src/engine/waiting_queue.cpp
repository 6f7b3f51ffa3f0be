#include "engine/waiting_queue.h"

#include "sys/win.h"

namespace qvl::engine {

int64_t WaitingClockMs() { return static_cast<int64_t>(::GetTickCount64()); }

uint64_t NextWaiting(const std::map<uint64_t, DownloadInfo>& downloads, int64_t now) {
  int64_t bound = now;
  uint64_t id = 0;
  // "Not greater than the bound" lets a later identifier of the same clock tick win.
  for (const auto& [key, info] : downloads) {
    if (!info.started && info.createdAt <= bound) {
      id = key;
      bound = info.createdAt;
    }
  }
  return id;
}

}  // namespace qvl::engine
