// Turns the 32-bit RTMP timestamps of one download into FLV timestamps that start at 0
// and keep going forward:
//  - the first timestamp becomes 0;
//  - a step is taken as the difference modulo 2^32, so a wrap past 0xFFFFFFFF continues;
//  - small steps back (audio and video interleave slightly out of order) are kept as they are
//    (a packet that would land before 0 is written at 0, without moving the others);
//  - a larger jump back or a very large jump ahead (a live publisher that restarted, a
//    server that rebased its clock) is a discontinuity: the next timestamp continues just
//    after the latest one written, and after the latest presentation time of any video
//    frame (decode time + composition offset), so reordered frames of the old part and
//    the new part do not overlap;
//  - except that a jump ahead within the time a live stream was away (AllowForwardGap) is
//    that time, and is kept.
// It also knows where the media ends: the last frame of each kind lasts as long as the step
// before it. Used on the download thread only.
#pragma once

#include <cstdint>

namespace zarn {

class CTimestampMapper {
 public:
  static constexpr int64_t kBackTolerance = 1000;     // ms
  static constexpr int64_t kForwardJump = 60 * 1000;  // ms

  uint32_t Map(uint32_t rtmpTimestamp);
  // A frame mapped to outTimestamp is shown compositionMs later.
  void NotePresentation(uint32_t outTimestamp, int32_t compositionMs);
  // A frame of a kind (0 audio, 1 video) was written at outTimestamp.
  void NoteFrame(int kind, uint32_t outTimestamp);
  // The next forward step of up to ms (plus the usual allowance) is kept as it is.
  void AllowForwardGap(uint32_t ms) { allowedGap_ = int64_t{ms} + kForwardJump; }
  // Where a packet that carries no time of its own (codec configuration) is placed: at
  // the latest timestamp, 0 before the first.
  uint32_t Place() const { return static_cast<uint32_t>(latest_); }
  // The latest output timestamp so far (the media time written).
  uint32_t latest() const { return static_cast<uint32_t>(latest_); }
  // The end of the media: the latest frame's time plus its kind's last step.
  uint32_t end() const;
  uint32_t discontinuities() const { return discontinuities_; }

 private:
  bool started_ = false;
  uint32_t lastIn_ = 0;
  int64_t lastOut_ = 0;
  int64_t latest_ = 0;
  int64_t latestPresentation_ = 0;
  int64_t allowedGap_ = 0;  // 0: the usual kForwardJump
  uint32_t discontinuities_ = 0;
  // Per kind: the last two frames' output timestamps (-1: none yet).
  int64_t lastFrame_[2] = {-1, -1};
  int64_t frameBefore_[2] = {-1, -1};
};

}  // namespace zarn
