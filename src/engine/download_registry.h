// CDownloadRegistry: every registered download, waiting or running, with the cursor that
// makes enumeration by index cheap and the count of those still waiting; the scheduler
// sleeps on it until there is something to start.
//
// Owner: the engine. Threads: host threads (registration, queries, stops), the scheduler
// task, run tasks, items' pipe threads (a new output path).
//
// Lock: lock_ guards downloads_, cursor_ and waitingCount_. It is taken last of the
// engine's locks: the registry knows no other engine object and calls nothing outside
// itself while it holds lock_ (the wait condition of waitUntil is the caller's, and must
// take no lock). The run table may call the registry while it holds its own lock; the
// other way round is impossible, as the registry has no way to reach the run table.
#pragma once

#include "engine/download_records.h"
#include "engine/index_cursor.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qvl::engine {

constexpr size_t kMaxDownloads = 10000;

class CDownloadRegistry {
 public:
  CDownloadRegistry() = default;
  CDownloadRegistry(const CDownloadRegistry&) = delete;
  CDownloadRegistry& operator=(const CDownloadRegistry&) = delete;

  // 0, or 5 (HRTMP_E_LIMIT) when kMaxDownloads are registered. Wakes the scheduler.
  int32_t add(uint64_t id, DownloadInfo info);
  void erase(uint64_t id);
  void clear();

  bool exists(uint64_t id) const;
  size_t count() const;
  // The identifier at a 0-based index in ascending order; false beyond the count.
  bool idAt(size_t index, uint64_t& id);
  // A copy of the record; false when the identifier is not registered.
  bool find(uint64_t id, DownloadInfo& info) const;
  void setOutput(uint64_t id, const std::wstring& output);

  // The waiting download to start next at time now (waiting_queue.h), or 0.
  uint64_t nextWaiting(int64_t now) const;
  // The scheduler has created the download's run task: it waits no more.
  void markStarted(uint64_t id);

  // Sleeps until ready(waiting count) holds; ready runs under lock_ and must take no lock.
  void waitUntil(const std::function<bool(size_t waiting)>& ready);
  // Wakes waitUntil to test its condition again, after a change it tests outside the
  // registry (the stop flag, the number of runs).
  void wake();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  void eraseLocked(uint64_t id);

  mutable std::recursive_mutex lock_;
  std::condition_variable_any wake_;
  std::map<uint64_t, DownloadInfo> downloads_;
  // Every change of downloads_ is reported to it (add, eraseLocked, clear).
  CIndexCursor<std::map<uint64_t, DownloadInfo>> cursor_{downloads_};
  size_t waitingCount_ = 0;  // records with started false; lets the scheduler wait in O(1)
};

}  // namespace qvl::engine
