// The input of the writer fuzz targets (FLV and MP4), fed through the resume state as the
// download feeds it: records
//   kind(1) | timestamp(4) | length(2) | data
// kind 0 audio, 1 video, 2 script data, 3 a recorded stream resumes (cut back), 4 a live
// stream is joined again, 5 the stream ends before the resume point; any other kind is script
// data. A play from the start that the resume state asks for is granted at once.
#pragma once

#include "base/byte_order.h"
#include "media/resume_state.h"

#include <cstddef>
#include <cstdint>

namespace zarn {
namespace fuzz {

// Called with every audio (kind 0) and video (kind 1) body before it is fed.
using MediaCheck = void (*)(uint8_t kind, const uint8_t* data, uint32_t size);

// Feeds every record; true when a write failed with an error other than those in ignored
// (the resume state's own kSessionEnded always is).
inline bool FeedRecords(const uint8_t* data, size_t size, CResumeState& resume, uint32_t ignored = 0,
                        MediaCheck check = nullptr) {
  bool failed = false;
  for (size_t at = 0; size - at >= 7;) {
    const uint8_t kind = data[at];
    const uint32_t timestamp = GetU32BE(data + at + 1);
    size_t length = GetU16BE(data + at + 5);
    at += 7;
    if (length > size - at) length = size - at;
    const uint32_t bytes = static_cast<uint32_t>(length);
    uint32_t error = 0;
    if (kind < 2) {
      if (check != nullptr) check(kind, data + at, bytes);
      error = resume.WriteMedia(kind == 0 ? 8 : 9, timestamp, data + at, bytes);
    } else if (kind == 3) {
      int64_t playFrom = 0;
      error = resume.ResumeRecorded(playFrom);
    } else if (kind == 4) {
      resume.RejoinLive();
    } else if (kind == 5) {
      if (resume.skipping() && resume.EndedBeforeThePoint()) resume.StartReplay();
    } else {
      error = resume.WriteScript(timestamp, data + at, bytes);
    }
    if (error == CResumeState::kSessionEnded && resume.replayWanted()) resume.StartReplay();
    failed = failed || (error != 0 && error != CResumeState::kSessionEnded && (ignored == 0 || error != ignored));
    at += length;
  }
  return failed;
}

}  // namespace fuzz
}  // namespace zarn
