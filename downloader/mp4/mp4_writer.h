// Writes the received stream as a fragmented MP4 file (ISO base media file format):
//
//   ftyp  isom, iso6, mp41
//   moov  mvhd (duration*) | trak per track: tkhd (duration*) [edts/elst (segment*)]
//         mdia: mdhd (duration*) hdlr minf: vmhd|smhd dinf stbl: stsd (one entry) and empty
//         stts stsc stsz stco | mvex: mehd (duration*) trex per track | udta: meta ilst ©nam
//   moof  mfhd (sequence) | traf per track: tfhd (base is moof) tfdt (decode time, 64-bit)
//         trun (version 1: data offset, then per sample duration size flags and a signed
//         composition offset)
//   mdat  the fragment's samples, track by track
//   ...   one moof + mdat per fragment
//   mfra  tfra per track (time and moof offset of each fragment that starts with a sync
//         sample) | mfro (size of mfra)
//
// (*) written as 0 and set by Finish to what the file holds; all version 1 (64-bit).
// Nothing is written before the first fragment is complete: the moov needs every track's
// sample entry, so the first fragment waits for the kinds that onMetaData announces (a few
// seconds at most). Fragments start at video keyframes (audio only: every 2 s) and hold at
// most kMaxFragmentBytes, so the file plays up to its last complete fragment at any moment.
// Times are milliseconds (timescale 1000) from CTimestampMapper, as in the FLV writer.
//
// A codec without a sample entry (sample_entry.h), or a codec configuration that changes
// after the track is in the moov, makes WriteMedia fail with kErrorCodec; failure() says
// which.
//
// Resuming a recorded stream after a break: the file holds only complete fragments, so
// CutForResume drops the fragment in the making and says where to play from (a little
// before the tag that began that fragment, as the FLV writer does: before the keyframe
// ahead of it, so that a server seeking to a keyframe lands on it or earlier). What the
// server sends again is dropped until that very tag comes, so the file goes on as if the
// break had not been; a seek that lands after it fails with kErrorResumeMissed and the
// stream is played again from its start (ResumeFromStart). RejoinLive: a live stream joined
// again drops media of each kind not later than the last it wrote. Download thread only;
// the caller owns the sink.
#pragma once

#include "flv/byte_sink.h"
#include "flv/timestamp_mapper.h"
#include "mp4/mp4_track.h"
#include "mp4/sample_entry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

enum class EMp4Failure { kNone, kCodecNotSupported, kCodecChanged };

class CMp4Writer {
 public:
  static constexpr size_t kMaxFragmentBytes = 4 << 20;
  static constexpr int64_t kAudioFragmentMs = 2000;
  static constexpr int64_t kTrackWaitMs = 5000;  // how long the first fragment waits for an announced kind
  // WriteMedia's error for failure() (ERROR_NOT_SUPPORTED).
  static constexpr uint32_t kErrorCodec = 50;
  // WriteMedia's error when a resumed play started after the resume point (ERROR_RETRY,
  // as the FLV writer's).
  static constexpr uint32_t kErrorResumeMissed = 1237;

  // title (UTF-8) goes into the file's metadata; keepSamples keeps every sample's record
  // for the fast-start rewrite (memory grows with the sample count).
  CMp4Writer(IByteSink& file, std::string title, bool keepSamples);

  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  // Writes the last fragment, the mfra index and the durations; does not close the file.
  uint32_t Finish();

  // Drops the fragment in the making; playFrom is the server timestamp to play from, or -1
  // for the stream's start. Nothing in the file changes, so this cannot fail.
  uint32_t CutForResume(int64_t& playFrom);
  bool skipping() const { return skipping_; }
  bool missedResumePoint() const { return missed_; }
  void ResumeFromStart() {
    missed_ = false;
    gapAllowed_ = true;
  }
  void RejoinLive();

  EMp4Failure failure() const { return failure_; }
  uint32_t failedCodec() const { return failedCodec_; }
  // What is received: the file and the fragment in the making.
  uint64_t bytesWritten() const { return file_.size() + pendingBytes_; }
  uint32_t mediaTimeMs() const { return mapper_.latest(); }
  bool hasMedia() const { return hasMedia_; }
  double durationFromMetadata() const { return metadataDuration_; }
  // The tracks in moov order, complete after Finish.
  std::vector<const SMp4Track*> tracks() const;
  const std::string& title() const { return title_; }
  uint64_t duration() const { return duration_; }

 private:
  struct SPending {
    int64_t decodeTime;
    int32_t composition;
    uint32_t size;
    bool sync;
  };
  struct SFragmentStart {
    uint64_t time;
    uint64_t moofOffset;
  };
  // What a track has written that a cut takes back.
  struct STrackTimes {
    bool hasSamples = false;
    int64_t lastDecodeTime = 0;
    uint32_t lastDuration = 0;
    int64_t firstDecode = 0;
    int64_t firstPresentation = 0;
  };
  // Where the fragment in the making began: the state before its first sample, and enough
  // of that sample's tag to know it again when the server sends it once more.
  struct SCutPoint {
    CTimestampMapper mapper;
    STrackTimes times[2];
    uint8_t type = 0;
    uint32_t timestamp = 0;  // the server's
    uint32_t size = 0;
    uint32_t digest = 0;
    int64_t playFrom = -1;
  };
  // After a live rejoin, per kind: the server's timestamp of the last frame written.
  struct SLastServerTime {
    bool valid = false;
    uint32_t timestamp = 0;
    bool rejoining = false;
  };
  struct STrack {
    bool present = false;  // has a format
    bool inMoov = false;
    SMp4Track written;
    int64_t lastDecodeTime = 0;
    uint32_t lastDuration = 0;
    std::vector<SPending> pending;
    std::vector<uint8_t> data;
    std::vector<SFragmentStart> index;
    uint64_t tkhdDurationAt = 0;  // file offsets of the fields Finish sets; 0: none
    uint64_t mdhdDurationAt = 0;
    uint64_t editDurationAt = 0;
  };

  uint32_t Fail(EMp4Failure failure, uint32_t codec);
  // Takes a configuration tag or a first MP3 frame into the track; 0 or kErrorCodec.
  uint32_t TakeFormat(STrack& track, const SMediaTag& tag, const uint8_t* data, uint32_t size);
  bool FragmentDue(const STrack& track, int64_t decodeTime, bool keyframe, uint32_t size) const;
  uint32_t FlushFragment(const STrack* next, int64_t nextDecodeTime);
  uint32_t WriteMoov();
  uint32_t WriteMfra();
  uint32_t PatchDurations();
  bool videoExpected() const;
  STrackTimes TimesOf(const STrack& track) const;
  void NoteCutPoint(const CTimestampMapper& before, uint8_t type, uint32_t timestamp, const uint8_t* data,
                    uint32_t size, bool keyframe);
  bool PassesResumePoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size);
  bool IsNewAfterRejoin(EMediaKind kind, uint32_t rtmpTimestamp);
  static uint32_t Digest(const uint8_t* data, uint32_t size);

  IByteSink& file_;
  std::string title_;
  bool keepSamples_;
  CTimestampMapper mapper_;
  STrack tracks_[2];            // 0 video, 1 audio: the moov order
  std::vector<uint8_t> boxes_;  // moov, moof: built here, reused
  uint32_t sequence_ = 0;
  size_t pendingBytes_ = 0;
  int64_t fragmentStart_ = 0;  // decode time of the fragment's first sample
  bool fragmentOpen_ = false;
  int64_t firstDecodeTime_ = -1;  // of the first sample, for the announced-kind wait
  bool moovWritten_ = false;
  bool hasMedia_ = false;
  bool expectAudio_ = false;
  bool expectVideo_ = false;
  double metadataDuration_ = 0;
  uint64_t mvhdDurationAt_ = 0;
  uint64_t mehdDurationAt_ = 0;
  uint64_t duration_ = 0;
  SCutPoint cut_;       // where the fragment in the making began
  SCutPoint resumeAt_;  // the point of the last cut, while skipping_
  bool skipping_ = false;
  bool gapAllowed_ = true;
  bool missed_ = false;
  int64_t keyframes_[2] = {-1, -1};  // server timestamps of the last two video keyframes, newest last
  SLastServerTime lastServer_[2];    // 0 video, 1 audio
  EMp4Failure failure_ = EMp4Failure::kNone;
  uint32_t failedCodec_ = 0;
};

}  // namespace zarn
