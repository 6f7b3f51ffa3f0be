// Where a download stands with resuming, and the gate every message passes on its way to the
// writer. One object for the whole download, whatever the container:
//
//   stage             entered when                          messages from the server
//   kNone             the download starts                   written
//   kSeeking          a recorded stream resumes by seek     dropped up to the exact resume message
//   kReplayingFromStart  a seek landed late, or a stream     the same, from the stream's start
//                     not known as recorded came back from its start
//   kReached          the resume message came again         written
//   kRejoiningLive    a live stream is joined again         per kind: what the file holds is dropped
//   kFindingStart     a play start (start=) landed without  codec configuration written, media dropped up
//                     codec configuration: played from 0    to where the seek had landed
//   kFailed           the server sent another stream, or it ended before the resume point
//
//   kNone -> kSeeking -> kReached | kReplayingFromStart -> kReached | kFailed
//   kNone | kReached -> kRejoiningLive -> (same first message as the file's) kReplayingFromStart
//   kNone -> (first frame needs a configuration nobody sent) kFindingStart -> kReached
//
// A resumed stream must show it is the one in the file before anything more is written:
// every codec configuration it sends while skipping is one the file holds, its metadata
// agrees with the file's (the fields that tell recordings apart), and the very message the
// file was cut before comes again (its time and bytes). Anything else fails the download
// (kFailNotSameStream with an ENotSameDetail), so one stream's media never follows another's.
//
// A server that seeks in a recording may start at the keyframe without sending the codec
// configuration before it; a file of such frames opens nowhere. The stream is then played
// again from 0, the configuration written, and everything before the keyframe at or before
// the start dropped: the one the metadata's keyframe index names, else the one the seek
// landed at. A resumed file holds its configuration already and never meets this.
//
// The writer chooses the cut points (IMediaWriter::ResumePoint); this object decides what
// is dropped, when the point is reached and whether the stream is the same. The file is cut
// back only when the resumed stream has come back to the point (the message the file was
// cut before, or for a cut to the start of the media its first message): until then it
// holds everything it had, so a break that never reconnects, a stop or another stream keep
// it whole, and a second break before the point resumes at the same point. Owned by the
// download, download thread only.
#pragma once

#include "amf/amf0_value.h"
#include "base/outcome.h"
#include "media/media_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

enum class EResumeStage { kNone, kSeeking, kReplayingFromStart, kReached, kRejoiningLive, kFindingStart, kFailed };

class CResumeState {
 public:
  // What WriteMedia and WriteScript return when this object ended the session: a play from
  // the start is wanted (replayWanted) or the download has failed (stage kFailed). The
  // session's own outcome is then not the download's.
  static constexpr uint32_t kSessionEnded = 0xE0000001u;
  // Distinct codec configurations remembered per kind.
  static constexpr size_t kMaxConfigurations = 16;
  // The latest frames remembered per kind, so that a live server that sends again what it
  // keeps of the stream (a GOP cache of several seconds) is not appended twice on a rejoin.
  static constexpr size_t kRecentFrames = 2048;

  explicit CResumeState(IMediaWriter& writer) : writer_(writer) {}

  // The messages of the stream, checked and passed on to the writer. 0, the writer's error,
  // or kSessionEnded.
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);

  // A recorded stream broke: takes the writer's resume point (or keeps the one not reached
  // yet) and says where to play from (-1: the start). 0; the cut itself comes when the point
  // does, and its error with the message written there.
  uint32_t ResumeRecorded(int64_t& playFrom);
  // A live stream broke and is joined again.
  void RejoinLive();
  // The server ended the stream (Play.Stop, Play.Complete) while this object was still
  // dropping: a seek is played again from the start (true), anything else fails.
  bool EndedBeforeThePoint();
  // The next session plays from the start (after replayWanted()).
  void StartReplay() { replayWanted_ = false; }
  // The download plays from startMs of its own (start=): a first frame that comes without
  // the configuration it needs asks for a play from 0 (replayWanted, stage kFindingStart).
  void ExpectSeek(uint32_t startMs) {
    seekAsked_ = true;
    seekStartMs_ = startMs;
  }

  EResumeStage stage() const { return stage_; }
  // Media is being dropped until the resume point.
  bool skipping() const { return stage_ == EResumeStage::kSeeking || stage_ == EResumeStage::kReplayingFromStart; }
  // A play from the start is wanted before anything else (the session was ended for it).
  bool replayWanted() const { return replayWanted_; }
  // kFailed: the download's outcome.
  SOutcome failure() const { return SOutcome::Failed(kFailNotSameStream, detail_); }
  // The stream showed it is a recording by being sent again from its start.
  bool replayedFromStart() const { return replayedFromStart_; }

 private:
  // Codec configuration, or a video Metadata packet (colour information): what describes the
  // media rather than being part of it, sent again on a rejoin and carrying no time of its own.
  enum class EDescription { kNone, kConfiguration, kMetadata };
  static EDescription DescriptionOf(uint8_t type, const uint8_t* data, uint32_t size);

  struct SKind {
    std::vector<std::pair<uint32_t, uint32_t>> configurations;  // size and digest of each the file holds
    std::pair<uint32_t, uint32_t> lastConfiguration;  // size and digest of the last one written (0 size: none)
    std::pair<uint32_t, uint32_t> lastMetadata;       // likewise of the last video Metadata packet
    bool hasFrame = false;
    uint32_t lastTimestamp = 0;  // the server's, of the last frame written
    bool rejoining = false;
    std::vector<STagIdentity> recent;  // ring of the last kRecentFrames frames written
    size_t nextRecent = 0;             // where the next one goes once the ring is full
    bool Holds(const STagIdentity& frame) const;
  };

  SKind& kind(uint8_t type) { return kinds_[type == 9 ? 1 : 0]; }
  // Remembers what a written message tells about the stream.
  void NoteWritten(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data, uint32_t size);
  // While skipping: true when this message is the resume point (stage kReached).
  bool Reaches(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data, uint32_t size);
  // While rejoining: true when this message is new to the file.
  bool NewAfterRejoin(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data,
                      uint32_t size);
  // The stream came again from its start: skips to the resume point as a recorded stream does.
  uint32_t SwitchToReplay();
  // The writer's resume point into point_, unless one is still to be reached; false when the
  // writer has none.
  bool TakeResumePoint();
  // Before the first message written after the point: the cut back to it.
  uint32_t CutIfDue();
  // A seek's first frame that cannot be decoded without a configuration nobody has sent:
  // true when the session ends to play from 0 instead.
  bool SeekLacksConfiguration(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // While finding the start: true when this frame is at or past where the seek landed.
  bool ReachesStart(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  void Fail(ENotSameDetail detail);
  // onMetaData's keyframes.times: the last keyframe at or before ms, or -1.
  static int64_t KeyframeAtOrBefore(const SAmfValue& values, uint32_t ms);
  bool SameMetadata(const SAmfValue& values) const;

  IMediaWriter& writer_;
  EResumeStage stage_ = EResumeStage::kNone;
  SCutPoint point_;          // the point the file is (to be) cut back to
  bool cutPending_ = false;  // the file still holds what lies after point_
  bool replayWanted_ = false;
  bool replayedFromStart_ = false;
  bool seekAsked_ = false;  // start=: the first session seeks
  uint32_t seekStartMs_ = 0;
  int64_t indexedKeyframeMs_ = -1;  // the metadata's keyframe at or before seekStartMs_ (-1: no index)
  uint32_t seekLandedAt_ = 0;       // kFindingStart: the time the file starts at
  uint32_t detail_ = 0;
  SKind kinds_[2];
  bool hasFirstFrame_ = false;
  STagIdentity firstFrame_;  // the file's first media frame (codec configuration aside)
  bool hasMetadata_ = false;
  std::vector<std::pair<std::string, SAmfValue>> metadata_;  // the fields compared on a resume
};

}  // namespace zarn
