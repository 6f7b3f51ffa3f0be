#include "engine/run_table.h"

#include "item/download_item.h"

namespace qvl::engine {

CRunTable::EInsert CRunTable::insert(uint64_t id, size_t limit,
                                     const std::function<std::shared_ptr<CTask>()>& makeTask) {
  Lock guard(lock_);
  if (running_.size() >= limit) return EInsert::kFull;
  std::shared_ptr<CTask> task = makeTask();
  if (!task) return EInsert::kNoTask;
  running_[id] = RunningEntry{std::move(task), nullptr};
  count_.store(running_.size());
  return EInsert::kInserted;
}

CRunTable::ItemPtr CRunTable::createItem(uint64_t id, const CDownloadRegistry& registry,
                                         const std::atomic<bool>& stopping, DownloadInfo& info, DWORD preLaunchWaitMs) {
  Lock guard(lock_);
  auto found = running_.find(id);
  if (found == running_.end() || found->second.item) return nullptr;
  found->second.item = std::make_shared<qvl::item::CDownloadItem>(id, preLaunchWaitMs);
  if (stopping.load()) return nullptr;
  if (!registry.find(id, info)) return nullptr;
  return found->second.item;
}

bool CRunTable::readItem(uint64_t id, const std::function<void(const qvl::item::CDownloadItem&)>& read,
                         const CDownloadRegistry* registry, bool* known) const {
  Lock guard(lock_);
  auto found = running_.find(id);
  if (found != running_.end() && found->second.item) {
    read(*found->second.item);
    return true;
  }
  if (registry != nullptr && known != nullptr) *known = registry->exists(id);
  return false;
}

CRunTable::ItemPtr CRunTable::item(uint64_t id) const {
  Lock guard(lock_);
  auto found = running_.find(id);
  return found != running_.end() ? found->second.item : nullptr;
}

RunningEntry CRunTable::entryWithItem(uint64_t id) const {
  Lock guard(lock_);
  auto found = running_.find(id);
  if (found == running_.end() || !found->second.item) return RunningEntry();
  return found->second;
}

std::vector<std::pair<uint64_t, RunningEntry>> CRunTable::entries() const {
  Lock guard(lock_);
  return std::vector<std::pair<uint64_t, RunningEntry>>(running_.begin(), running_.end());
}

std::vector<CRunTable::ItemPtr> CRunTable::items() const {
  Lock guard(lock_);
  std::vector<ItemPtr> items;
  for (const auto& [id, entry] : running_) {
    if (entry.item) items.push_back(entry.item);
  }
  return items;
}

RunningEntry CRunTable::take(uint64_t id) {
  Lock guard(lock_);
  return takeLocked(id);
}

RunningEntry CRunTable::takeLocked(uint64_t id) {
  RunningEntry entry;
  auto found = running_.find(id);
  if (found == running_.end()) return entry;
  entry = std::move(found->second);
  running_.erase(found);
  count_.store(running_.size());
  return entry;
}

std::map<uint64_t, RunningEntry> CRunTable::takeAll() {
  Lock guard(lock_);
  std::map<uint64_t, RunningEntry> all;
  all.swap(running_);
  count_.store(0);
  return all;
}

}  // namespace qvl::engine
