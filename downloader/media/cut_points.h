// The resume bookkeeping both writers share. A writer offers the download places its output
// can be cut back to (SCutPoint); each is saved with a copy of the writer's whole state just
// before it, so that a cut back restores that state in one assignment and no field can be
// left behind (a keyframe history that still knows the keyframe the cut removed would make
// the next break ask the server for the wrong time):
//
//   writing:   message -> [a cut point? save {offset, message, play-from, state}] -> write
//   cut back:  truncate to the offset; state = saved state
//   failure:   truncate to the last durable end; state = the state there
//
// CKeyframeHistory holds the play-from rule: nginx seeks to the first keyframe its index
// dates after the position, and its index dates keyframes up to a frame earlier than their
// timestamps, so asking for a keyframe's own time can land one keyframe late. A cut before a
// keyframe therefore asks for just before the keyframe ahead of it.
//
// Plain values; owned by the writer, download thread only.
#pragma once

#include "media/media_writer.h"

#include <cstdint>
#include <deque>

namespace zarn {

class CKeyframeHistory {
 public:
  // A video keyframe at this server timestamp was written.
  void Note(uint32_t timestamp) {
    previous_ = last_;
    last_ = timestamp;
  }
  // Where to play from to get again a message about to be written: a keyframe (the newest
  // noted is the one ahead of it) or a frame after the newest keyframe (the one ahead of
  // that is the previous). -1: the start.
  int64_t PlayFrom(bool keyframe) const { return Before(keyframe ? last_ : previous_); }
  // Just before a server time (-1 for 0 or none: the start).
  static int64_t Before(int64_t timestamp) { return timestamp >= 1 ? timestamp - 1 : -1; }

 private:
  int64_t last_ = -1;  // server timestamps of the last two keyframes, -1: none
  int64_t previous_ = -1;
};

// A cut point with the writer state just before it.
template <typename TState>
struct TSavedPoint {
  bool valid = false;
  SCutPoint cut;
  TState before;

  void Save(uint64_t offset, const STagIdentity& tag, int64_t playFrom, const TState& state) {
    valid = true;
    cut.offset = offset;
    cut.tag = tag;
    cut.playFrom = playFrom;
    before = state;
  }
  bool Is(const SCutPoint& point) const { return valid && cut.offset == point.offset && cut.tag == point.tag; }
};

// Where the last units (tags, fragments) end that the sink could still lose, plus the last
// one it cannot, with the writer state there: a failed write goes back to the last of them
// that is really in the file. Bounded by what the sink holds unwritten.
template <typename TState>
class TDurableEnds {
 public:
  struct SEnd {
    uint64_t offset;
    TState state;
  };

  void Note(uint64_t offset, const TState& state, uint64_t durableSize) {
    ends_.push_back({offset, state});
    while (ends_.size() >= 2 && ends_[1].offset <= durableSize) ends_.pop_front();
  }
  // A cut back to offset: the ends after it are gone.
  void DropAfter(uint64_t offset) {
    while (!ends_.empty() && ends_.back().offset > offset) ends_.pop_back();
  }
  // The last end within the first `there` bytes; nullptr when none.
  const SEnd* LastWithin(uint64_t there) const {
    const SEnd* keep = nullptr;
    for (const SEnd& end : ends_) {
      if (end.offset <= there) keep = &end;
    }
    return keep;
  }

 private:
  std::deque<SEnd> ends_;
};

}  // namespace zarn
