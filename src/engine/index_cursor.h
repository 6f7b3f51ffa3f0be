// CIndexCursor: the position of an ordered map's element by its 0-based index, found in O(1)
// amortised for a host that enumerates the map index by index.
//
// The cursor remembers the last position it found (index and iterator). A lookup steps from
// whichever is nearest: the first element, the end, or that position; enumerating 0, 1, 2 ...
// costs one step a call. Changes of the map keep the position right as long as the owner reports
// them: onInserted after an insertion, onErasing before an erasure, reset after a clear.
//
// Owner: the map's owner, one cursor per map. Threads and locks: whoever holds the map's lock;
// the cursor has none of its own.
#pragma once

#include <cstddef>
#include <iterator>

namespace qvl::engine {

template <typename Map>
class CIndexCursor {
 public:
  using Key = typename Map::key_type;
  using Iterator = typename Map::const_iterator;

  explicit CIndexCursor(const Map& map) : map_(map) {}
  CIndexCursor(const CIndexCursor&) = delete;
  CIndexCursor& operator=(const CIndexCursor&) = delete;

  // The element at index; index must be below the map's size.
  Iterator at(size_t index) {
    const size_t size = map_.size();
    Iterator found;
    if (valid_ && distance(index, index_) <= index && distance(index, index_) <= size - index) {
      found = index >= index_ ? std::next(at_, static_cast<long>(index - index_))
                              : std::prev(at_, static_cast<long>(index_ - index));
    } else if (index <= size - index) {
      found = std::next(map_.begin(), static_cast<long>(index));
    } else {
      found = std::prev(map_.end(), static_cast<long>(size - index));
    }
    valid_ = true;
    index_ = index;
    at_ = found;
    return found;
  }

  // After key was inserted: an element before the position moves it up by one.
  void onInserted(const Key& key) {
    if (valid_ && map_.key_comp()(key, at_->first)) ++index_;
  }

  // Before key is erased: an element before the position moves it down by one; the element at
  // the position hands it on to its successor, which takes over its index.
  void onErasing(const Key& key) {
    if (!valid_) return;
    if (map_.key_comp()(key, at_->first)) {
      --index_;
    } else if (!map_.key_comp()(at_->first, key)) {
      ++at_;
      valid_ = at_ != map_.end();
    }
  }

  // After the map was cleared (or changed in a way not reported).
  void reset() { valid_ = false; }

 private:
  static size_t distance(size_t a, size_t b) { return a >= b ? a - b : b - a; }

  const Map& map_;
  bool valid_ = false;
  size_t index_ = 0;  // the index of at_ while valid_
  Iterator at_{};
};

}  // namespace qvl::engine
