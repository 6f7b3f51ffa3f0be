/*
 * Keeps the registered downloads in a map ordered by identifier, with a cursor for access by index
 * and a count of those not yet started. Whatever adds, removes or starts a record adjusts that
 * count under the same lock. The scheduler sleeps in waitUntil, picks with nextWaiting and reports
 * back through markStarted.
 */
#include "engine/download_registry.h"

#include "engine/waiting_queue.h"
#include "zarnlib.h"

#include <utility>

namespace qvl::engine {

int32_t CDownloadRegistry::add(uint64_t id, DownloadInfo info) {
  {
    Lock guard(lock_);
    if (downloads_.size() >= kMaxDownloads) return HRTMP_E_LIMIT;
    const bool waiting = !info.started;
    // A duplicate identifier keeps its old record and leaves cursor and count alone, yet the
    // result is still 0.
    if (downloads_.emplace(id, std::move(info)).second) {
      cursor_.onInserted(id);
      if (waiting) ++waitingCount_;
    }
  }
  wake_.notify_all();
  return HRTMP_OK;
}

void CDownloadRegistry::erase(uint64_t id) {
  Lock guard(lock_);
  eraseLocked(id);
}

void CDownloadRegistry::eraseLocked(uint64_t id) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  // markStarted has already subtracted a started record; subtracting again could wrap the unsigned
  // count.
  if (!found->second.started) --waitingCount_;
  // Told first, because the erase invalidates iterators to this record.
  cursor_.onErasing(id);
  downloads_.erase(found);
}

void CDownloadRegistry::clear() {
  Lock guard(lock_);
  downloads_.clear();
  cursor_.reset();
  waitingCount_ = 0;
}

bool CDownloadRegistry::exists(uint64_t id) const {
  Lock guard(lock_);
  return downloads_.count(id) != 0;
}

size_t CDownloadRegistry::count() const {
  Lock guard(lock_);
  return downloads_.size();
}

bool CDownloadRegistry::idAt(size_t index, uint64_t& id) {
  Lock guard(lock_);
  if (index >= downloads_.size()) return false;
  id = cursor_.at(index)->first;
  return true;
}

bool CDownloadRegistry::find(uint64_t id, DownloadInfo& info) const {
  Lock guard(lock_);
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return false;
  info = found->second;
  return true;
}

void CDownloadRegistry::setOutput(uint64_t id, const std::wstring& output) {
  Lock guard(lock_);
  auto found = downloads_.find(id);
  if (found != downloads_.end()) found->second.output = output;
}

uint64_t CDownloadRegistry::nextWaiting(int64_t now) const {
  Lock guard(lock_);
  return NextWaiting(downloads_, now);
}

void CDownloadRegistry::markStarted(uint64_t id) {
  Lock guard(lock_);
  auto found = downloads_.find(id);
  // A stop may have erased the record since nextWaiting chose it, and eraseLocked then lowered the
  // count already.
  if (found == downloads_.end() || found->second.started) return;
  found->second.started = true;
  --waitingCount_;
}

void CDownloadRegistry::waitUntil(const std::function<bool(size_t waiting)>& ready) {
  Lock guard(lock_);
  // The wait unlocks lock_ just once, so a caller already holding this recursive mutex would keep
  // every other thread out while asleep.
  wake_.wait(guard, [this, &ready] { return ready(waitingCount_); });
}

void CDownloadRegistry::wake() {
  // The condition is tested under lock_: passing through it after a change means the waiter
  // either sees the change or is already waiting when the notification comes.
  { Lock guard(lock_); }
  wake_.notify_all();
}

}  // namespace qvl::engine
