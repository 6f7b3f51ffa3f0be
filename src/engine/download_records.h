// The engine's two records of a download: DownloadInfo while it is registered, and
// RunningEntry while a run task exists for it.
#pragma once

#include "engine/task.h"
#include "item/download_item.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvl::engine {

struct DownloadInfo {
  std::wstring url;
  std::wstring title;
  std::wstring output;  // after correction; replaced when the downloader reports a new one
  int32_t format = 0;
  double duration = 0.0;  // nothing changes it
  int64_t createdAt = 0;  // WaitingClockMs() at registration; orders the waiting queue
  bool started = false;   // the scheduler has created the run task
};

struct RunningEntry {
  std::shared_ptr<CTask> task;                     // lets stop operations wait for the run task
  std::shared_ptr<qvl::item::CDownloadItem> item;  // null until the run task creates it
};

}  // namespace qvl::engine
