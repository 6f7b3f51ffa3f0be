// Writes the received stream as an FLV file (FLV file format, version 1):
//
//   header: "FLV" 01 flags(4 audio | 1 video) 00000009 | PreviousTagSize0 = 0
//   tag:    type(1) size(3) timestamp(3) timestamp-high(1) stream id(3) = 0 | data |
//           PreviousTagSize(4) = 11 + size
//
// The header is written with the first tag and its flags are corrected at the end to
// what the stream carried. onMetaData is kept once, as the first tag (a stream that sends
// none before its media gets one of its own); its duration and filesize are placeholders
// filled in at the end with what the file holds, whatever the server said: the duration
// runs to the end of the last frame (its timestamp plus the step before it, per kind), as
// ffmpeg counts it; audiocodecid and videocodecid, where the metadata has them, are set to the
// file's codecs (for extended tags: the FourCC's value). Extended (FourCC) tags, multitrack
// ones too, are written as they come; their keyframes and sequence starts count as the legacy
// ones do. Media timestamps go through CTimestampMapper. A body that does not fit
// the 24-bit size field is not written (the server's onMetaData is then replaced by one of
// our own).
//
// Cut points for resuming (CResumeState decides what is dropped): just before the last video
// keyframe (audio-only streams: the last audio tag), else the start of the media; each says
// where to play from: a little before the keyframe ahead of it, so that a server seeking to a
// keyframe lands on it or earlier. Each keeps the writer's state (SState) of that moment,
// which a cut back restores whole.
//
// A failed write (a full disk) leaves the file cut back to its last complete tag at Finish,
// which then completes the header and metadata in place. Download thread only.
#pragma once

#include "media/byte_sink.h"
#include "media/media_tag.h"
#include "media/timestamp_mapper.h"
#include "media/cut_points.h"
#include "media/media_writer.h"

#include <cstdint>
#include <vector>

namespace zarn {

class CFlvWriter : public IMediaWriter {
 public:
  static constexpr uint8_t kTagAudio = 8;
  static constexpr uint8_t kTagVideo = 9;
  static constexpr uint8_t kTagScript = 18;
  static constexpr uint32_t kMaxTagSize = 0xFFFFFF;

  explicit CFlvWriter(IByteSink& file) : file_(file) {}

  // onMetaData (also behind "@setDataFrame") is kept once, before any media; other script
  // data is written as it comes.
  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) override;
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) override;
  // Fixes the header flags and the metadata placeholders; does not close the file.
  uint32_t Finish() override;

  bool ResumePoint(SCutPoint& point) const override;
  uint32_t CutBackTo(const SCutPoint& point) override;
  void AllowForwardGap(uint32_t ms) override { state_.mapper.AllowForwardGap(ms); }

  uint64_t bytesWritten() const override { return file_.size(); }
  uint32_t mediaTimeMs() const override { return state_.mapper.latest(); }
  bool hasMedia() const override { return state_.hasAudio || state_.hasVideo; }
  double durationFromMetadata() const override { return metadataDuration_; }

 private:
  uint32_t WriteHeader(uint8_t flags);
  // Writes a whole tag; a body over kMaxTagSize is not written (0).
  uint32_t WriteTag(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size);
  uint32_t WriteMetadata(const uint8_t* data, uint32_t size);
  uint32_t WriteOwnMetadata();
  // Notes the codec of the file's first media of the tag's kind.
  void NoteCodec(uint8_t type, const SMediaTag& tag);
  // Notes where the file could be cut back to before this media tag is written.
  void NoteCutPoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size, bool keyframe);
  // After a failed write: back to the last tag that is whole.
  uint32_t CutBackAfterFailure();
  // The header's flags, duration and filesize as the file holds them.
  uint32_t PatchHeaderAndMetadata();

  // What writing media changes and a cut back takes back: everything here, as one copy.
  struct SState {
    CTimestampMapper mapper;
    CKeyframeHistory keyframes;
    bool hasAudio = false;
    bool hasVideo = false;
  };
  using SPoint = TSavedPoint<SState>;

  IByteSink& file_;
  SState state_;
  std::vector<uint8_t> metadata_;  // the rewritten onMetaData body, reused
  bool headerWritten_ = false;
  bool metadataSeen_ = false;
  double metadataDuration_ = 0;
  uint64_t durationOffset_ = 0;  // file offsets of the placeholders, 0 when none
  uint64_t fileSizeOffset_ = 0;
  // Per kind (0 audio, 1 video): the codec the metadata names, and where its number lies.
  struct SFileCodec {
    bool known = false;
    uint32_t id = 0;
    uint64_t offset = 0;
  };
  SFileCodec codec_[2];
  SPoint firstMedia_;  // where the media starts: cut back to when nothing better is known
  SPoint lastKeyframe_;
  SPoint lastAudio_;
  uint32_t failure_ = 0;  // the first failed write
  // Where the last tags end, with the state there: a failed write cuts back to one of them.
  TDurableEnds<SState> tagEnds_;
};

}  // namespace zarn
