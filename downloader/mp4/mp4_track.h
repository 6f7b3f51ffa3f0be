// One track of an MP4 file as the writers know it: its format and, for the fast-start
// rewrite, every sample with the place of its bytes in the fragmented file.
#pragma once

#include "mp4/sample_entry.h"

#include <cstdint>
#include <vector>

namespace zarn {

struct SSampleRecord {
  uint64_t offset = 0;  // in the fragmented file
  int64_t decodeTime = 0;
  int32_t composition = 0;
  uint32_t size = 0;
  bool sync = false;
};

struct SMp4Track {
  uint32_t id = 0;
  STrackFormat format;
  bool hasSamples = false;
  int64_t firstDecode = 0;             // of the first sample
  int64_t firstPresentation = 0;       // of the first sample: decode time plus composition offset
  uint64_t endTime = 0;                // the end of its last sample's decode time
  uint64_t presentationEnd = 0;        // the latest end of a sample's presentation
  std::vector<SSampleRecord> samples;  // kept for the fast-start rewrite only
};

}  // namespace zarn
