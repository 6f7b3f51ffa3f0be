#include "mp4/fragment_index.h"

#include <algorithm>

namespace zarn {

void CFragmentIndex::Add(uint64_t time, uint64_t moofOffset) {
  const uint64_t number = offered_++;
  if (number % stride_ != 0) return;
  if (entries_.size() == maxEntries_) {
    // Keeping the even positions keeps the points whose number is a multiple of the new stride.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); i += 2) entries_[kept++] = entries_[i];
    entries_.resize(kept);
    stride_ *= 2;
    if (number % stride_ != 0) return;
  }
  if (entries_.empty()) entries_.reserve(std::min<size_t>(maxEntries_, 1024));
  entries_.push_back(SEntry{time, moofOffset});
}

void CFragmentIndex::DropFrom(uint64_t offset) {
  while (!entries_.empty() && entries_.back().moofOffset >= offset) entries_.pop_back();
}

}  // namespace zarn
