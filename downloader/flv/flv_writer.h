// Writes the received stream as an FLV file (FLV file format, version 1):
//
//   header: "FLV" 01 flags(4 audio | 1 video) 00000009 | PreviousTagSize0 = 0
//   tag:    type(1) size(3) timestamp(3) timestamp-high(1) stream id(3) = 0 | data |
//           PreviousTagSize(4) = 11 + size
//
// The header is written with the first tag and its flags are corrected at the end to
// what the stream carried. onMetaData is kept once, as the first tag; its duration and
// filesize are placeholders filled in at the end when the server sent none (or zero).
// Media timestamps go through CTimestampMapper. Download thread only.
#pragma once

#include "flv/byte_sink.h"
#include "flv/timestamp_mapper.h"

#include <cstdint>
#include <vector>

namespace zarn {

class CFlvWriter {
 public:
  static constexpr uint8_t kTagAudio = 8;
  static constexpr uint8_t kTagVideo = 9;
  static constexpr uint8_t kTagScript = 18;

  explicit CFlvWriter(IByteSink& file) : file_(file) {}

  // A script data message (AMF0). onMetaData (also behind "@setDataFrame") is kept once,
  // before any media; other script data is written as it comes. Returns 0 or the sink's error.
  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // An audio or video message; empty ones are dropped. Returns 0 or the sink's error.
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // Fixes the header flags and the metadata placeholders; does not close the file.
  uint32_t Finish();

  uint64_t bytesWritten() const { return file_.size(); }
  uint32_t mediaTimeMs() const { return mapper_.latest(); }
  bool hasMedia() const { return hasAudio_ || hasVideo_; }
  double durationFromMetadata() const { return metadataDuration_; }

 private:
  uint32_t WriteHeader(uint8_t flags);
  uint32_t WriteTag(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size);
  uint32_t WriteMetadata(const uint8_t* data, uint32_t size);

  IByteSink& file_;
  CTimestampMapper mapper_;
  std::vector<uint8_t> metadata_;  // the rewritten onMetaData body, reused
  bool headerWritten_ = false;
  bool metadataSeen_ = false;
  bool hasAudio_ = false;
  bool hasVideo_ = false;
  double metadataDuration_ = 0;
  uint64_t durationOffset_ = 0;  // file offsets of the placeholders, 0 when none
  uint64_t fileSizeOffset_ = 0;
};

}  // namespace zarn
