// The random access points of one track that the mfra's tfra lists: the presentation time
// and moof offset of each fragment that starts with a sync sample, in file order.
//
// Bounded whatever the length: it holds at most kMaxEntries. When full it keeps every other
// entry and from then on takes every other fragment offered, so the entries stay evenly
// spread over the whole recording (after k thinnings, every 2^k-th point). A player seeks to
// the entry before its target and reads forward from that moof, so fewer entries make a
// seek read further, never land wrong. Download thread only (CMp4Writer's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

class CFragmentIndex {
 public:
  // 1 MB of entries per track: a keyframe every 2 s fills it after 36 h, every frame of
  // 60 fps video after 18 min; the tfra written from it is at most 19 bytes an entry.
  static constexpr size_t kMaxEntries = 1 << 16;

  struct SEntry {
    uint64_t time;
    uint64_t moofOffset;
  };

  explicit CFragmentIndex(size_t maxEntries = kMaxEntries) : maxEntries_(maxEntries < 2 ? 2 : maxEntries) {}

  // A fragment that starts with a sync sample, after every one offered before.
  void Add(uint64_t time, uint64_t moofOffset);
  // Takes back the entries of fragments at or past offset (they are not in the file).
  void DropFrom(uint64_t offset);
  const std::vector<SEntry>& entries() const { return entries_; }

 private:
  size_t maxEntries_;
  std::vector<SEntry> entries_;
  uint64_t offered_ = 0;  // fragments offered since the start
  uint64_t stride_ = 1;   // every stride_-th one offered is kept
};

}  // namespace zarn
