// Writes the received stream as a fragmented MP4 file (ISO base media file format):
//
//   ftyp  isom, iso6, mp41
//   moov  mvhd (duration*) | trak per track: tkhd (duration*) [edts/elst (segment*)]
//         mdia: mdhd (duration*) hdlr minf: vmhd|smhd dinf stbl: stsd (one entry) and empty
//         stts stsc stsz stco | mvex: mehd (duration*) trex per track | udta: meta ilst ©nam
//   free  with LeaveRoomForMoov and an announced duration: room for the finished moov
//   moof  mfhd (sequence) | traf per track: tfhd (base is moof) tfdt (decode time, 64-bit)
//         trun (version 1: data offset, then per sample duration size flags and a signed
//         composition offset)
//   mdat  the fragment's samples, track by track
//   ...   one moof + mdat per fragment
//   mfra  tfra per track (presentation time and moof offset of fragments that start with a
//         sync sample: each of them, or evenly spread ones past 65536, fragment_index.h)
//         | mfro (size of mfra)
//
// (*) written as 0 and set by Finish to what the file holds; all version 1 (64-bit).
// Nothing is written before the first fragment is complete: the moov needs every track's
// sample entry, so the first fragment waits for the kinds that onMetaData announces (a few
// seconds at most). Fragments start at video keyframes (audio only: every 2 s) and hold at
// most kMaxFragmentBytes and kMaxFragmentSamples (so a fragment in the making stays small
// whatever the frames' sizes), so the file plays up to its last complete fragment at any
// moment. Memory does not grow with the recording: the samples' records are in the
// fragments only (the fast-start rewrite reads them back, fast_start.h), and the index of
// random access points is bounded (CFragmentIndex).
// Times are milliseconds (timescale 1000) from CTimestampMapper, as in the FLV writer.
//
// A codec without a sample entry (sample_entry.h), a configuration that does not make a
// usable one, or a codec configuration that changes after the track is in the moov, makes
// WriteMedia fail with kErrorCodec; failure() says which (its codec: the legacy id, or an
// extended tag's FourCC). So does a kind that first comes after the moov (its codec's
// FourCC): the moov has no track for it.
//
// Extended tags: a sample is the tag's data after its extended header (no composition field
// but in HEVC/AVC CodedFrames, so 0 elsewhere). Of a multitrack stream only the first track
// seen of each kind is written, the others are left out; colour information and command
// frames have no place in a track and are left out too.
//
// Resuming after a break (CResumeState decides what the server sends again is dropped):
// the file holds only complete fragments, so the resume point is the first message of the
// fragment in the making, and CutBackTo drops that fragment. Its playFrom is a little before
// that message, as the FLV writer's: before the keyframe ahead of it, so that a server
// seeking to a keyframe lands on it or earlier. The point keeps the writer's state before
// that message (SState), which the cut restores whole. A write that fails (a full disk) leaves
// Finish to cut the file back to its last complete fragment and complete it in place.
// Download thread only; the caller owns the sink.
#pragma once

#include "media/byte_sink.h"
#include "media/timestamp_mapper.h"
#include "media/cut_points.h"
#include "media/media_writer.h"
#include "mp4/fragment_index.h"
#include "mp4/mp4_track.h"
#include "mp4/sample_entry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// kConfigurationUnusable: a codec MP4 carries, whose configuration record (or first key
// frame, for the picture size) cannot make a sample entry that a player accepts.
// kKindAfterMoov: a kind of media first came after the moov was written (its codec: the
// FourCC, which names the kind too).
enum class EMp4Failure { kNone, kCodecNotSupported, kCodecChanged, kConfigurationUnusable, kKindAfterMoov };

class CMp4Writer : public IMediaWriter {
 public:
  static constexpr size_t kMaxFragmentBytes = 4 << 20;
  static constexpr size_t kMaxFragmentSamples = 8192;  // of both tracks: 24 B each pending, 16 B in the trun
  static constexpr int64_t kAudioFragmentMs = 2000;
  static constexpr int64_t kTrackWaitMs = 5000;  // how long the first fragment waits for an announced kind
  // WriteMedia's error for failure() (ERROR_NOT_SUPPORTED).
  static constexpr uint32_t kErrorCodec = 50;

  // title (UTF-8) goes into the file's metadata.
  CMp4Writer(IByteSink& file, std::string title);

  uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) override;
  uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) override;
  // Writes the last fragment, the mfra index and the durations; does not close the file.
  uint32_t Finish() override;
  bool ResumePoint(SCutPoint& point) const override;
  uint32_t CutBackTo(const SCutPoint& point) override;
  void AllowForwardGap(uint32_t ms) override { mapper_.AllowForwardGap(ms); }
  // The onMetaData message (a script message's body) that the moov keeps for continuing the
  // file in a later run (mp4_read_back.h); only before the moov is written.
  void KeepStreamMetadata(const uint8_t* data, uint32_t size) {
    if (!moovWritten_) streamMetadata_.assign(data, data + size);
  }

  // Leaves room after the moov for the finished file's moov (fast_start_in_place.h), sized
  // from the announced duration and the first fragment's rates; none without a duration.
  // Before the first write.
  void LeaveRoomForMoov() { leaveRoom_ = true; }
  // The duration (seconds) to size the room from when the stream's own onMetaData does not
  // come ahead of the media: a continued file's, whose replayed copy has none.
  void SizeRoomFor(double seconds) { roomSeconds_ = seconds; }

  EMp4Failure failure() const { return failure_; }
  // The failure leaves nothing worth keeping (nothing of the stream could be written).
  bool leavesNoFile() const {
    return failure_ == EMp4Failure::kCodecNotSupported ||
           (failure_ == EMp4Failure::kConfigurationUnusable && !moovWritten_);
  }
  uint32_t failedCodec() const { return failedCodec_; }
  // What is received: the file and the fragment in the making.
  uint64_t bytesWritten() const override { return file_.size() + pendingBytes_; }
  uint32_t mediaTimeMs() const override { return mapper_.latest(); }
  bool hasMedia() const override { return hasMedia_; }
  double durationFromMetadata() const override { return metadataDuration_; }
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
  // What a track has written that a cut takes back.
  struct STrackTimes {
    bool hasSamples = false;
    int64_t lastDecodeTime = 0;
    uint32_t lastDuration = 0;
    int64_t firstDecode = 0;
    int64_t firstPresentation = 0;
  };
  // Everything that writing a sample changes outside the fragment in the making: what a cut
  // back restores, as one copy (Snapshot and Restore are the one place that lists it).
  struct SState {
    CTimestampMapper mapper;
    CKeyframeHistory keyframes;
    STrackTimes times[2];
    int64_t firstDecodeTime = -1;
    bool hasMedia = false;
  };
  // What a fragment adds to a track, taken back when its write fails.
  struct STrackTotals {
    uint64_t endTime;
    uint64_t presentationEnd;
  };
  struct STrack {
    bool present = false;  // has a format
    bool inMoov = false;
    uint8_t trackId = 0;  // of a multitrack stream, the one track written
    SMp4Track written;
    int64_t lastDecodeTime = 0;
    uint32_t lastDuration = 0;
    std::vector<SPending> pending;
    std::vector<uint8_t> data;
    CFragmentIndex index;         // bounded: thinned evenly past kMaxEntries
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
  // The `free` box of the room after a moov of moovBytes, when there is a duration to size it.
  uint32_t WriteRoom(uint64_t moovBytes);
  uint32_t WriteMfra();
  uint32_t PatchDurations();
  bool videoExpected() const;
  SState Snapshot() const;
  void Restore(const SState& state);
  void NoteFragmentStart(const SState& before, uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size,
                         bool keyframe);
  // Writes the moof and mdat built in boxes_; on failure takes the tracks' totals back.
  uint32_t WriteFragment(const STrackTotals (&before)[2]);
  // Notes that the file ends with a complete moov or fragment.
  void NoteCompleteEnd();
  // After a failed write: the file back to its last complete fragment that is really there.
  uint32_t CutBackAfterFailure();

  IByteSink& file_;
  std::string title_;
  CTimestampMapper mapper_;
  STrack tracks_[2];            // 0 video, 1 audio: the moov order
  std::vector<uint8_t> boxes_;  // moov, moof: built here, reused
  uint32_t sequence_ = 0;
  size_t pendingBytes_ = 0;
  size_t pendingSamples_ = 0;
  int64_t fragmentStart_ = 0;  // decode time of the fragment's first sample
  bool fragmentOpen_ = false;
  int64_t firstDecodeTime_ = -1;  // of the first sample, for the announced-kind wait
  bool moovWritten_ = false;
  bool leaveRoom_ = false;
  double roomSeconds_ = 0;  // see SizeRoomFor; 0: the announced duration
  bool hasMedia_ = false;
  bool expectAudio_ = false;
  bool expectVideo_ = false;
  double metadataDuration_ = 0;
  uint64_t mvhdDurationAt_ = 0;
  uint64_t mehdDurationAt_ = 0;
  uint64_t duration_ = 0;
  TSavedPoint<SState> start_;  // the fragment in the making: where it began and the state before it
  CKeyframeHistory keyframes_;
  uint64_t completeSize_ = 0;  // the file up to its last complete fragment (0: none)
  uint32_t fragmentsWritten_ = 0;
  // Where the file ended after the moov and after each fragment, with the totals then.
  struct SFileTotals {
    uint32_t fragments;
    STrackTotals tracks[2];
  };
  TDurableEnds<SFileTotals> completeEnds_;
  std::vector<uint8_t> streamMetadata_;  // for the moov, see KeepStreamMetadata
  uint32_t writeError_ = 0;              // the sink's error; every later write fails with it
  EMp4Failure failure_ = EMp4Failure::kNone;
  uint32_t failedCodec_ = 0;
};

}  // namespace zarn
