#include "media/timestamp_mapper.h"

namespace zarn {

uint32_t CTimestampMapper::Map(uint32_t rtmpTimestamp) {
  int64_t out = 0;
  if (started_) {
    const int64_t step = static_cast<int32_t>(rtmpTimestamp - lastIn_);
    const int64_t forwardLimit = allowedGap_ > kForwardJump ? allowedGap_ : kForwardJump;
    if (step < -kBackTolerance || step > forwardLimit) {
      ++discontinuities_;
      out = (latest_ > latestPresentation_ ? latest_ : latestPresentation_) + 1;
    } else {
      out = lastOut_ + step;
    }
  }
  started_ = true;
  allowedGap_ = 0;
  lastIn_ = rtmpTimestamp;
  lastOut_ = out;  // unclamped, so a stream that started a little earlier keeps its offset
  if (out > latest_) latest_ = out;
  return static_cast<uint32_t>(out < 0 ? 0 : out);
}

void CTimestampMapper::NotePresentation(uint32_t outTimestamp, int32_t compositionMs) {
  const int64_t shown = static_cast<int64_t>(outTimestamp) + compositionMs;
  if (shown > latestPresentation_) latestPresentation_ = shown;
}

void CTimestampMapper::NoteFrame(int kind, uint32_t outTimestamp) {
  const int k = kind == 1 ? 1 : 0;
  frameBefore_[k] = lastFrame_[k];
  lastFrame_[k] = outTimestamp;
}

uint32_t CTimestampMapper::end() const {
  int64_t result = latest_;
  for (int k = 0; k < 2; ++k) {
    if (lastFrame_[k] < 0) continue;
    const int64_t step = frameBefore_[k] >= 0 && lastFrame_[k] > frameBefore_[k] ? lastFrame_[k] - frameBefore_[k] : 0;
    // A step that is a discontinuity's jump says nothing about a frame's length.
    const int64_t frame = step <= kBackTolerance ? step : 0;
    if (lastFrame_[k] + frame > result) result = lastFrame_[k] + frame;
  }
  return static_cast<uint32_t>(result);
}

}  // namespace zarn
