// Reads the samples of a fragmented MP4 file back from its movie fragments, run by run in
// file order, without holding more than one moof:
//
//   file: box* — size(4) type(4) [largesize(8) when size is 1]; only moof boxes are read,
//         every other one (ftyp, moov, mdat, mfra) is stepped over by its size
//   moof: mfhd | traf*
//   traf: tfhd (track id, flags kTfhd*, optional base offset and defaults) | tfdt (decode
//         time of its first sample, required) | trun* (kTrun* flags, sample count, data
//         offset, then per sample its duration, size, flags and composition offset)
//
// A run's data offset counts from its traf's base: the tfhd's base data offset, else the
// moof's start (default-base-is-moof, or the first traf), else the end of the previous
// traf's data. A run without a data offset follows the previous run of its traf.
// The file is outside input: every size is checked against its box and the file, a moof
// larger than kMaxMoofBytes is refused, a run's samples must lie within the file, and any
// fault ends the walk with kErrorInvalidData. Memory: one moof. Portable; used by one
// thread.
#pragma once

#include "mp4/byte_source.h"

#include <cstdint>
#include <vector>

namespace zarn {

struct SFragmentRun {
  uint32_t trackId = 0;
  uint32_t samples = 0;
  uint64_t dataOffset = 0;  // of its first sample's bytes, in the file
  uint64_t bytes = 0;       // of all its samples, which lie together
};

struct SFragmentSample {
  int64_t decodeTime = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  int32_t composition = 0;
  bool sync = false;
};

class CFragmentReader {
 public:
  static constexpr uint32_t kMaxMoofBytes = 4 << 20;
  static constexpr uint32_t kErrorInvalidData = 13;  // ERROR_INVALID_DATA

  explicit CFragmentReader(IByteSource& source);

  // The next run in file order; false at the end of the file or on a fault (error()).
  bool NextRun(SFragmentRun& run);
  // The next sample of the run that NextRun gave; false after its last.
  bool NextSample(SFragmentSample& sample);
  // 0, the source's error or kErrorInvalidData.
  uint32_t error() const { return error_; }

 private:
  struct STraf {
    uint32_t trackId = 0;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    uint64_t base = 0;
    int64_t decodeTime = 0;  // of the next run's first sample
    uint64_t dataEnd = 0;    // of the last run read
  };
  struct STrun {
    uint32_t flags = 0;
    uint32_t remaining = 0;
    uint32_t firstFlags = 0;
    bool first = true;
    size_t at = 0;           // the next sample's entry in moof_
    int64_t decodeTime = 0;  // of the next sample
  };

  bool Fault();
  // Reads the next moof of the file into moof_; false at the end or on a fault.
  bool NextMoof();
  // Moves to the next traf of moof_ and reads its tfhd and tfdt.
  bool NextTraf();
  bool ReadTrafHeader(size_t body, size_t end);
  // Starts the trun box whose body is at body, and measures its run.
  bool StartTrun(size_t body, size_t end, SFragmentRun& run);
  // One box header in moof_ at `at` within [at, end): type, body and end.
  bool ChildAt(size_t at, size_t end, uint32_t& type, size_t& body, size_t& next) const;
  uint32_t U32(size_t at) const;
  // One sample's entry of the current run, decoded.
  SFragmentSample EntryAt(size_t at, bool first) const;
  size_t EntrySize() const;

  IByteSource& source_;
  uint64_t fileSize_;
  uint64_t next_ = 0;  // the file offset of the next top-level box
  uint32_t error_ = 0;
  bool done_ = false;
  std::vector<uint8_t> moof_;
  uint64_t moofOffset_ = 0;
  size_t trafNext_ = 0;  // the next child of the moof to look at
  bool inTraf_ = false;
  bool firstTraf_ = true;
  uint64_t previousTrafEnd_ = 0;
  size_t trunNext_ = 0;  // the next child of the traf to look at
  size_t trafEnd_ = 0;
  STraf traf_;
  STrun trun_;
};

}  // namespace zarn
