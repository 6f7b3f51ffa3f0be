// CRunTable: the downloads that have a run task, each with that task and, once the task has
// made it, its item; the number of entries is what counts against the limit of downloads
// running at once.
//
// Owner: the engine. Threads: the scheduler task inserts; run tasks create their items and
// remove their entries; host threads read item values, stop and send commands; items'
// pipe threads read an item's new output path.
//
// Lock: lock_ guards running_ and every write of count_. It is taken first of the engine's
// locks: the operations that need a download's record take the registry as an argument
// and call it while they hold lock_, so the order run table, then registry follows from the
// types and cannot be reversed (the registry cannot reach the run table). No operation
// holds lock_ while an item runs, stops or exchanges on its pipe, nor while a task is
// awaited: stops and commands work on shared copies taken under the lock.
#pragma once

#include "engine/download_records.h"
#include "engine/download_registry.h"
#include "engine/task.h"
#include "sys/win.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvl::engine {

class CRunTable {
 public:
  using ItemPtr = std::shared_ptr<qvl::item::CDownloadItem>;

  CRunTable() = default;
  CRunTable(const CRunTable&) = delete;
  CRunTable& operator=(const CRunTable&) = delete;

  // The number of entries, readable without the lock (the scheduler's wait tests it under
  // the registry's lock, which must not take this one).
  size_t count() const noexcept { return count_.load(); }

  enum class EInsert { kInserted, kFull, kNoTask };
  // Under the lock: when fewer than limit entries exist, makes the run task with makeTask
  // and enters it without an item.
  EInsert insert(uint64_t id, size_t limit, const std::function<std::shared_ptr<CTask>()>& makeTask);

  // The run task's start: makes the entry's item and, still under the lock, copies the
  // download's record from the registry. A stop that looks for the item therefore either
  // finds it or has erased the record first, which makes this run skip. Returns the item
  // to run, or null (no entry, an item already made, the engine stopping, no record).
  // Throws what making the item throws.
  // preLaunchWaitMs is handed to the item.
  ItemPtr createItem(uint64_t id, const CDownloadRegistry& registry, const std::atomic<bool>& stopping,
                     DownloadInfo& info, DWORD preLaunchWaitMs);

  // Calls read with the download's item under the lock and returns true, or false when the
  // download has no item; then, when known is given, it receives whether the registry
  // holds the download, looked up before the lock is released.
  bool readItem(uint64_t id, const std::function<void(const qvl::item::CDownloadItem&)>& read,
                const CDownloadRegistry* registry = nullptr, bool* known = nullptr) const;

  ItemPtr item(uint64_t id) const;
  // The entry (task and item, as shared copies) when it has an item; empty otherwise.
  RunningEntry entryWithItem(uint64_t id) const;
  // Every entry in ascending identifier order, as shared copies.
  std::vector<std::pair<uint64_t, RunningEntry>> entries() const;
  // Every item in ascending identifier order.
  std::vector<ItemPtr> items() const;

  // Take entries out; the caller drops them after the call, with no lock held, since
  // destroying an item waits for its pipe thread, which may be waiting for this lock.
  RunningEntry take(uint64_t id);
  std::map<uint64_t, RunningEntry> takeAll();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  RunningEntry takeLocked(uint64_t id);

  mutable std::recursive_mutex lock_;
  std::map<uint64_t, RunningEntry> running_;
  std::atomic<size_t> count_{0};  // running_.size()
};

}  // namespace qvl::engine
