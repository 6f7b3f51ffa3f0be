#include "flv/timestamp_mapper.h"

namespace zarn {

uint32_t CTimestampMapper::Map(uint32_t rtmpTimestamp) {
  int64_t out = 0;
  if (started_) {
    const int64_t step = static_cast<int32_t>(rtmpTimestamp - lastIn_);
    if (step < -kBackTolerance || step > kForwardJump) {
      ++discontinuities_;
      out = (latest_ > latestPresentation_ ? latest_ : latestPresentation_) + 1;
    } else {
      out = lastOut_ + step;
    }
  }
  started_ = true;
  lastIn_ = rtmpTimestamp;
  lastOut_ = out;  // unclamped, so a stream that started a little earlier keeps its offset
  if (out > latest_) latest_ = out;
  return static_cast<uint32_t>(out < 0 ? 0 : out);
}

}  // namespace zarn

namespace zarn {

void CTimestampMapper::NotePresentation(uint32_t outTimestamp, int32_t compositionMs) {
  const int64_t shown = static_cast<int64_t>(outTimestamp) + compositionMs;
  if (shown > latestPresentation_) latestPresentation_ = shown;
}

}  // namespace zarn
