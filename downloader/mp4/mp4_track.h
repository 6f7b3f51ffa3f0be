// One track of an MP4 file as the writers know it: its format and its times. Its samples
// are in the file (the fast-start rewrite reads them back from the fragments).
#pragma once

#include "mp4/sample_entry.h"

#include <cstdint>

namespace zarn {

struct SMp4Track {
  uint32_t id = 0;
  STrackFormat format;
  bool hasSamples = false;
  int64_t firstDecode = 0;        // of the first sample
  int64_t firstPresentation = 0;  // of the first sample: decode time plus composition offset
  uint64_t endTime = 0;           // the end of its last sample's decode time
  uint64_t presentationEnd = 0;   // the latest end of a sample's presentation
};

}  // namespace zarn
