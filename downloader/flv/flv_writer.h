// Writes the received stream as an FLV file (FLV file format, version 1):
//
//   header: "FLV" 01 flags(4 audio | 1 video) 00000009 | PreviousTagSize0 = 0
//   tag:    type(1) size(3) timestamp(3) timestamp-high(1) stream id(3) = 0 | data |
//           PreviousTagSize(4) = 11 + size
//
// The header is written with the first tag and its flags are corrected at the end to
// what the stream carried. onMetaData is kept once, as the first tag (a stream that sends
// none before its media gets one of its own); its duration and filesize are placeholders
// filled in at the end with what the file holds, whatever the server said, and so are its
// audiocodecid and videocodecid where it has them (for extended tags: the FourCC's value).
// Media timestamps go through CTimestampMapper. Extended (FourCC) tags are written as they
// come, multitrack ones too; their keyframes and sequence starts count as the legacy ones do.
//
// Resuming a recorded stream after a break: CutForResume takes the file back to just before
// the last video keyframe (audio-only: the last audio tag) and says where to play from: a
// little before that tag, so that a server seeking to a keyframe lands on it or earlier. The
// writer then drops what the server sends again until that very tag comes, so the file goes
// on as if the break had not been. A server whose seek lands after the tag makes WriteMedia
// fail with kErrorResumeMissed: the stream is then played again from its start
// (ResumeFromStart), and only a server that starts late even then leaves a gap.
//
// Rejoining a live stream after a break (RejoinLive): the server may send again what the
// file holds (codec configuration, a cached last frame); media of each kind not later than
// the last written is dropped until newer media of that kind comes. Download thread only.
#pragma once

#include "flv/byte_sink.h"
#include "flv/media_tag.h"
#include "flv/timestamp_mapper.h"

#include <cstdint>
#include <vector>

namespace zarn {

class CFlvWriter {
 public:
  static constexpr uint8_t kTagAudio = 8;
  static constexpr uint8_t kTagVideo = 9;
  static constexpr uint8_t kTagScript = 18;
  // WriteMedia's error when a resumed play started after the resume point (ERROR_RETRY).
  static constexpr uint32_t kErrorResumeMissed = 1237;

  explicit CFlvWriter(IByteSink& file) : file_(file) {}

  // A script data message (AMF0). onMetaData (also behind "@setDataFrame") is kept once,
  // before any media; other script data is written as it comes. Returns 0 or the sink's error.
  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // An audio or video message; empty ones are dropped. Returns 0 or the sink's error.
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // Fixes the header flags and the metadata placeholders; does not close the file.
  uint32_t Finish();
  // Cuts the file back to the resume point; 0 or the sink's error. playFrom is the server
  // timestamp to play from, or -1 when the stream must be played from its start.
  uint32_t CutForResume(int64_t& playFrom);
  // True while media the file already holds is being dropped after a cut.
  bool skipping() const { return skipping_; }
  // The resumed play started after the resume point (WriteMedia failed with kErrorResumeMissed).
  bool missedResumePoint() const { return missed_; }
  // A live stream is being joined again after a break.
  void RejoinLive();
  // The stream is being played again from its start to reach the resume point.
  void ResumeFromStart() {
    missed_ = false;
    gapAllowed_ = true;
  }

  uint64_t bytesWritten() const { return file_.size(); }
  uint32_t mediaTimeMs() const { return mapper_.latest(); }
  bool hasMedia() const { return hasAudio_ || hasVideo_; }
  double durationFromMetadata() const { return metadataDuration_; }

 private:
  uint32_t WriteHeader(uint8_t flags);
  uint32_t WriteTag(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size);
  uint32_t WriteMetadata(const uint8_t* data, uint32_t size);
  uint32_t WriteOwnMetadata();
  // Notes the codec of the file's first media of the tag's kind.
  void NoteCodec(uint8_t type, const SMediaTag& tag);
  // Notes where the file could be cut back to before this media tag is written.
  void NoteResumePoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // After a cut: false for media the file already holds.
  bool PassesResumePoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // After a live rejoin: false for media of a kind the file already holds up to its time.
  bool IsNewAfterRejoin(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);

  // A tag the file can be cut back to: where it starts, the timestamp mapping before it,
  // and enough of it to know it again when the server sends it once more.
  struct SResumePoint {
    bool valid = false;
    uint64_t offset = 0;
    CTimestampMapper mapper;
    uint8_t type = 0;
    uint32_t timestamp = 0;  // the server's
    int64_t playFrom = -1;   // the server timestamp to ask for when resuming here
    uint32_t size = 0;
    uint32_t digest = 0;
  };
  static uint32_t Digest(const uint8_t* data, uint32_t size);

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
  // Per kind (0 audio, 1 video): the codec the metadata names, and where its number lies.
  struct SFileCodec {
    bool known = false;
    uint32_t id = 0;
    uint64_t offset = 0;
  };
  SFileCodec codec_[2];
  SResumePoint firstMedia_;  // where the media starts: cut back to when nothing better is known
  SResumePoint lastKeyframe_;
  SResumePoint lastAudio_;
  SResumePoint resumeAt_;  // the point of the last cut, while skipping_
  bool skipping_ = false;
  bool gapAllowed_ = true;  // false while a seek may still be played again from the start
  bool missed_ = false;
  // Per kind (0 audio, 1 video): the last media written, and whether a rejoin still drops.
  struct SLastWritten {
    bool valid = false;
    uint32_t timestamp = 0;              // the server's, of the last frame
    std::vector<uint8_t> configuration;  // the last codec configuration
    std::vector<uint8_t> metadata;       // the last video Metadata packet
    bool rejoining = false;
  };
  SLastWritten last_[2];
};

}  // namespace zarn
