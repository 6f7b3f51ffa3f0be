#include "mp4/mp4_writer.h"

#include "base/byte_order.h"
#include "media/metadata.h"
#include "mp4/fast_start_in_place.h"
#include "mp4/fragment_flags.h"
#include "mp4/movie_boxes.h"
#include "mp4/mp4_read_back.h"

#include <algorithm>
#include <utility>

namespace zarn {
namespace {

constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kFrameTypeCommand = 5;
constexpr uint32_t kSampleSync = kSampleDependsOnNone;
constexpr uint32_t kSampleNonSync = kSampleDependsOnOthers | kSampleIsNonSync;
// Every trun has its data offset and each sample's duration, size, flags and composition.
constexpr uint32_t kTrunFlags =
    kTrunDataOffset | kTrunSampleDuration | kTrunSampleSize | kTrunSampleFlags | kTrunSampleComposition;

void PutU64BE(uint8_t* p, uint64_t value) {
  PutU32BE(p, static_cast<uint32_t>(value >> 32));
  PutU32BE(p + 4, static_cast<uint32_t>(value));
}

// Frames and their configuration: what an MP4 track holds. Colour information, command
// frames, an MPEG-2 TS style sequence start and audio channel layouts have no place in it.
bool CarriesSamples(const SMediaTag& tag) {
  if (!tag.enhanced) return true;
  if (tag.kind == EMediaKind::Video && tag.frameType == kFrameTypeCommand) return false;
  switch (tag.packetType) {
    case kExSequenceStart:
    case kExCodedFrames:
    case kExSequenceEnd:
      return true;
    case kExCodedFramesX:
      return tag.kind == EMediaKind::Video;
    default:
      return false;
  }
}

}  // namespace

CMp4Writer::CMp4Writer(IByteSink& file, std::string title) : file_(file), title_(std::move(title)) {
  tracks_[0].written.format.kind = EMediaKind::Video;
  tracks_[1].written.format.kind = EMediaKind::Audio;
}

uint32_t CMp4Writer::Fail(EMp4Failure failure, uint32_t codec) {
  failure_ = failure;
  failedCodec_ = codec;
  return kErrorCodec;
}

uint32_t CMp4Writer::WriteScript(uint32_t, const uint8_t* data, uint32_t size) {
  SAmfValue values;
  if (!ReadOnMetaData(data, size, values)) return 0;
  // The first duration announced counts for the progress, also one after a continued file's media.
  if (!(metadataDuration_ > 0)) metadataDuration_ = PositiveNumber(values, "duration");
  if (moovWritten_ || hasMedia_) return 0;  // only what comes ahead of the media says what to wait for
  expectVideo_ = values.find("videocodecid") != nullptr;
  expectAudio_ = values.find("audiocodecid") != nullptr;
  return 0;
}

uint32_t CMp4Writer::TakeFormat(STrack& track, const SMediaTag& tag, const uint8_t* data, uint32_t size) {
  STrackFormat format;
  // A configuration that cannot be read cannot be described to a decoder either.
  if (!ReadTrackFormat(tag, data, size, format)) return Fail(EMp4Failure::kConfigurationUnusable, MetadataCodecId(tag));
  if (track.present) {
    if (format.config == track.written.format.config) return 0;  // the same, sent again
    // The moov holds the one sample entry; frames of another configuration would decode wrongly.
    if (track.inMoov || track.written.hasSamples) return Fail(EMp4Failure::kCodecChanged, MetadataCodecId(tag));
  }
  track.written.format = std::move(format);
  track.present = true;
  track.trackId = tag.trackId;
  return 0;
}

uint32_t CMp4Writer::WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (failure_ != EMp4Failure::kNone) return kErrorCodec;
  if (writeError_ != 0) return writeError_;
  if (size == 0 || (type != kTagAudio && type != kTagVideo)) return 0;
  const EMediaKind kind = type == kTagVideo ? EMediaKind::Video : EMediaKind::Audio;
  SMediaTag tag;
  if (!ReadMediaTag(kind, data, size, tag)) return 0;  // too short to carry a frame
  if (!CarriesSamples(tag)) return 0;
  const uint32_t codec = Mp4CodecOf(tag);
  if (!HasSampleEntry(kind, codec)) return Fail(EMp4Failure::kCodecNotSupported, MetadataCodecId(tag));
  STrack& track = tracks_[kind == EMediaKind::Video ? 0 : 1];
  // Of a multitrack stream only the track first seen is written.
  if (track.present && tag.trackId != track.trackId) return 0;
  if (track.present && codec != track.written.format.codec) {
    return Fail(EMp4Failure::kCodecChanged, MetadataCodecId(tag));
  }
  if (tag.sequenceEnd) return 0;
  if (tag.configuration) return TakeFormat(track, tag, data, size);
  if (!track.present) {
    // Frames ahead of their configuration cannot be decoded.
    if (NeedsConfiguration(kind, codec)) return 0;
    if (uint32_t error = TakeFormat(track, tag, data, size)) return error;
  }
  // A kind that first came after the moov was written has no track to go into; leaving it
  // out would pass the file off as the whole stream.
  if (moovWritten_ && !track.inMoov) return Fail(EMp4Failure::kKindAfterMoov, codec);
  if (tag.dataSize == 0) return 0;
  const uint8_t* payload = data + tag.headerSize;
  const uint32_t payloadSize = tag.dataSize;
  if (tag.keyframe && !track.inMoov) {
    ReadFrameFormat(track.written.format, payload, payloadSize);
    // The first key frame is the last chance for the picture size.
    if (!HasPictureSize(track.written.format)) return Fail(EMp4Failure::kConfigurationUnusable, MetadataCodecId(tag));
  }

  const SState before = Snapshot();
  const uint32_t mapped = mapper_.Map(rtmpTimestamp);
  if (tag.hasComposition) mapper_.NotePresentation(mapped, tag.composition);
  // Decode times of one track never go back (the small steps back that interleaving causes
  // in FLV have no place in a track's sample durations).
  const int64_t decodeTime =
      track.written.hasSamples ? std::max<int64_t>(mapped, track.lastDecodeTime) : int64_t{mapped};
  const bool sync = kind == EMediaKind::Audio || tag.keyframe;
  if (FragmentDue(track, decodeTime, kind == EMediaKind::Video && tag.keyframe, payloadSize)) {
    if (uint32_t error = FlushFragment(&track, decodeTime)) return error;
  }
  if (!fragmentOpen_) {
    fragmentOpen_ = true;
    fragmentStart_ = decodeTime;
    NoteFragmentStart(before, type, rtmpTimestamp, data, size, kind == EMediaKind::Video && tag.keyframe);
  }
  if (kind == EMediaKind::Video && tag.keyframe) keyframes_.Note(rtmpTimestamp);
  if (track.written.hasSamples) {
    track.lastDuration = static_cast<uint32_t>(decodeTime - track.lastDecodeTime);
  } else {
    track.written.firstDecode = decodeTime;
    track.written.firstPresentation = decodeTime + (tag.hasComposition ? tag.composition : 0);
  }
  track.pending.push_back(SPending{decodeTime, tag.hasComposition ? tag.composition : 0, payloadSize, sync});
  track.data.insert(track.data.end(), payload, payload + payloadSize);
  pendingBytes_ += payloadSize;
  ++pendingSamples_;
  track.written.hasSamples = true;
  track.lastDecodeTime = decodeTime;
  if (firstDecodeTime_ < 0) firstDecodeTime_ = decodeTime;
  hasMedia_ = true;
  return 0;
}

CMp4Writer::SState CMp4Writer::Snapshot() const {
  SState state;
  state.mapper = mapper_;
  state.keyframes = keyframes_;
  for (int t = 0; t < 2; ++t) {
    const STrack& track = tracks_[t];
    STrackTimes& times = state.times[t];
    times.hasSamples = track.written.hasSamples;
    times.lastDecodeTime = track.lastDecodeTime;
    times.lastDuration = track.lastDuration;
    times.firstDecode = track.written.firstDecode;
    times.firstPresentation = track.written.firstPresentation;
  }
  state.firstDecodeTime = firstDecodeTime_;
  state.hasMedia = hasMedia_;
  return state;
}

void CMp4Writer::Restore(const SState& state) {
  mapper_ = state.mapper;
  keyframes_ = state.keyframes;
  for (int t = 0; t < 2; ++t) {
    STrack& track = tracks_[t];
    const STrackTimes& times = state.times[t];
    track.written.hasSamples = times.hasSamples;
    track.lastDecodeTime = times.lastDecodeTime;
    track.lastDuration = times.lastDuration;
    track.written.firstDecode = times.firstDecode;
    track.written.firstPresentation = times.firstPresentation;
  }
  firstDecodeTime_ = state.firstDecodeTime;
  hasMedia_ = state.hasMedia;
}

void CMp4Writer::NoteFragmentStart(const SState& before, uint8_t type, uint32_t timestamp, const uint8_t* data,
                                   uint32_t size, bool keyframe) {
  // Before the moov nothing is in the file: a cut there is a cut to the start of the media.
  // Audio only: just before the message itself.
  const int64_t playFrom = !moovWritten_      ? -1
                           : !videoExpected() ? CKeyframeHistory::Before(timestamp)
                                              : before.keyframes.PlayFrom(keyframe);
  start_.Save(file_.size(), moovWritten_ ? STagIdentity::Of(type, timestamp, data, size) : STagIdentity(), playFrom,
              before);
}

bool CMp4Writer::ResumePoint(SCutPoint& point) const {
  if (!hasMedia_ || !fragmentOpen_) return false;
  point = start_.cut;
  return true;
}

uint32_t CMp4Writer::CutBackTo(const SCutPoint& point) {
  if (!start_.Is(point) || point.offset > file_.size()) return 87;  // ERROR_INVALID_PARAMETER
  if (uint32_t error = file_.Truncate(point.offset)) return error;
  // The fragment in the making goes, and the writer is as it was before it.
  for (STrack& track : tracks_) {
    track.pending.clear();
    track.data.clear();
  }
  pendingBytes_ = 0;
  pendingSamples_ = 0;
  fragmentOpen_ = false;
  Restore(start_.before);
  return 0;
}

bool CMp4Writer::videoExpected() const { return moovWritten_ ? tracks_[0].inMoov : tracks_[0].present; }

bool CMp4Writer::FragmentDue(const STrack& track, int64_t decodeTime, bool keyframe, uint32_t size) const {
  if (pendingBytes_ == 0) return false;
  if (pendingBytes_ + size > kMaxFragmentBytes || pendingSamples_ >= kMaxFragmentSamples) return true;
  if (!moovWritten_) {
    const bool waiting = (expectVideo_ && !tracks_[0].present) || (expectAudio_ && !tracks_[1].present);
    if (waiting && decodeTime - firstDecodeTime_ < kTrackWaitMs) return false;
  }
  if (videoExpected()) return keyframe && &track == &tracks_[0];
  return decodeTime - fragmentStart_ >= kAudioFragmentMs;
}

uint32_t CMp4Writer::FlushFragment(const STrack* next, int64_t nextDecodeTime) {
  fragmentOpen_ = false;
  if (pendingBytes_ == 0) return 0;
  if (!moovWritten_) {
    if (uint32_t error = WriteMoov()) return error;
  }
  const uint64_t moofOffset = file_.size();
  STrackTotals before[2];
  for (int t = 0; t < 2; ++t) {
    const STrack& track = tracks_[t];
    before[t] = STrackTotals{track.written.endTime, track.written.presentationEnd};
  }
  boxes_.clear();
  CBoxWriter box(boxes_);
  box.Open("moof");
  box.OpenFull("mfhd", 0, 0);
  box.U32(++sequence_);
  box.Close();
  size_t dataOffsetAt[2] = {0, 0};
  for (int t = 0; t < 2; ++t) {
    STrack& track = tracks_[t];
    if (track.pending.empty()) continue;
    box.Open("traf");
    box.OpenFull("tfhd", 0, kTfhdDefaultBaseIsMoof);
    box.U32(track.written.id);
    box.Close();
    box.OpenFull("tfdt", 1, 0);
    box.U64(static_cast<uint64_t>(track.pending.front().decodeTime));
    box.Close();
    box.OpenFull("trun", 1, kTrunFlags);
    box.U32(static_cast<uint32_t>(track.pending.size()));
    dataOffsetAt[t] = box.offset();
    box.U32(0);
    for (size_t i = 0; i < track.pending.size(); ++i) {
      const SPending& sample = track.pending[i];
      // The last sample lasts until the track's next one when that is known, else as long
      // as the one before it.
      const int64_t end = i + 1 < track.pending.size() ? track.pending[i + 1].decodeTime
                          : next == &track             ? nextDecodeTime
                                                       : sample.decodeTime + track.lastDuration;
      const uint32_t duration = static_cast<uint32_t>(end - sample.decodeTime);
      box.U32(duration);
      box.U32(sample.size);
      box.U32(sample.sync ? kSampleSync : kSampleNonSync);
      box.U32(static_cast<uint32_t>(sample.composition));
      track.written.endTime = std::max<uint64_t>(track.written.endTime, static_cast<uint64_t>(end));
      const int64_t shownUntil = end + sample.composition;
      if (shownUntil > 0) {
        track.written.presentationEnd =
            std::max<uint64_t>(track.written.presentationEnd, static_cast<uint64_t>(shownUntil));
      }
    }
    box.Close();
    box.Close();
    const SPending& first = track.pending.front();
    if (first.sync) {
      // tfra's time is the sample's presentation time, as a seek to it shows it.
      const int64_t shown = std::max<int64_t>(first.decodeTime + first.composition, 0);
      track.index.Add(static_cast<uint64_t>(shown), moofOffset);
    }
  }
  box.Close();
  const size_t moofSize = boxes_.size();
  box.U32(static_cast<uint32_t>(8 + pendingBytes_));
  box.FourCc("mdat");
  uint64_t dataAt = moofSize + 8;
  for (int t = 0; t < 2; ++t) {
    STrack& track = tracks_[t];
    if (track.pending.empty()) continue;
    PutU32BE(&boxes_[dataOffsetAt[t]], static_cast<uint32_t>(dataAt));
    dataAt += track.data.size();
  }
  return WriteFragment(before);
}

uint32_t CMp4Writer::WriteFragment(const STrackTotals (&before)[2]) {
  const uint64_t moofOffset = file_.size();
  writeError_ = file_.Write(boxes_.data(), boxes_.size());
  for (STrack& track : tracks_) {
    if (writeError_ == 0 && !track.pending.empty()) writeError_ = file_.Write(track.data.data(), track.data.size());
    track.pending.clear();
    track.data.clear();
  }
  pendingBytes_ = 0;
  pendingSamples_ = 0;
  if (writeError_ == 0) {
    ++fragmentsWritten_;
    NoteCompleteEnd();
    return 0;
  }
  // The fragment is not in the file: neither its durations nor its index count.
  for (int t = 0; t < 2; ++t) {
    STrack& track = tracks_[t];
    track.written.endTime = before[t].endTime;
    track.written.presentationEnd = before[t].presentationEnd;
    track.index.DropFrom(moofOffset);
  }
  return writeError_;
}

uint32_t CMp4Writer::WriteMoov() {
  const uint64_t base = file_.size();
  boxes_.clear();
  CBoxWriter box(boxes_);
  WriteFileType(box);
  uint32_t id = 1;
  for (STrack& track : tracks_) {
    if (!track.present) continue;
    track.inMoov = true;
    track.written.id = id++;
  }
  box.Open("moov");
  mvhdDurationAt_ = base + WriteMovieHeader(box, 0, id);
  for (STrack& track : tracks_) {
    if (!track.inMoov) continue;
    // Every sample is in the fragments: the tables here stay empty.
    const STrakFields fields = WriteTrack(box, track.written, 0, false, [](CBoxWriter& tables) {
      for (const char* empty : {"stts", "stsc", "stco"}) {
        tables.OpenFull(empty, 0, 0);
        tables.U32(0);
        tables.Close();
      }
      tables.OpenFull("stsz", 0, 0);
      tables.U32(0);
      tables.U32(0);
      tables.Close();
    });
    track.tkhdDurationAt = base + fields.tkhdDuration;
    track.mdhdDurationAt = base + fields.mdhdDuration;
    track.editDurationAt = fields.editDuration != 0 ? base + fields.editDuration : 0;
  }
  box.Open("mvex");
  box.OpenFull("mehd", 1, 0);
  mehdDurationAt_ = base + box.offset();
  box.U64(0);
  box.Close();
  for (const STrack& track : tracks_) {
    if (!track.inMoov) continue;
    box.OpenFull("trex", 0, 0);
    box.U32(track.written.id);
    box.U32(1);  // sample description index
    box.U32(0);  // default duration, size and flags: every trun gives its own
    box.U32(0);
    box.U32(0);
    box.Close();
  }
  box.Close();
  WriteTitle(box, title_);
  if (!streamMetadata_.empty()) {
    box.Open(kStreamMetadataBox);
    box.Bytes(streamMetadata_.data(), streamMetadata_.size());
    box.Close();
  }
  box.Close();
  moovWritten_ = true;
  writeError_ = file_.Write(boxes_.data(), boxes_.size());
  if (writeError_ == 0 && leaveRoom_) writeError_ = WriteRoom(boxes_.size());
  if (writeError_ == 0) NoteCompleteEnd();
  return writeError_;
}

uint32_t CMp4Writer::WriteRoom(uint64_t moovBytes) {
  // The first fragment's samples tell the rates, over a second at least so that a fragment of
  // a few frames does not make a rate of hundreds; but a first fragment may hold only what
  // came before the first keyframe, so each track counts at least a usual rate (60 frames a
  // second of video, 50 of audio) and a run a second.
  constexpr int64_t kMinSpanMs = 1000;
  constexpr double kUsualRates[2] = {60, 50};
  constexpr size_t kZeros = 64 << 10;
  double samples = 0;
  double runs = 0;
  for (int t = 0; t < 2; ++t) {
    const STrack& track = tracks_[t];
    if (!track.inMoov) continue;
    double seen = 0;
    if (!track.pending.empty()) {
      const int64_t spanMs = std::max(kMinSpanMs, track.pending.back().decodeTime - track.pending.front().decodeTime);
      seen = static_cast<double>(track.pending.size()) * 1000.0 / static_cast<double>(spanMs);
    }
    samples += std::max(seen, kUsualRates[t]);
    runs += 1;
  }
  const uint64_t room =
      CFastStartInPlace::RoomFor(roomSeconds_ > 0 ? roomSeconds_ : metadataDuration_, moovBytes, samples, runs);
  if (room == 0) return 0;
  std::vector<uint8_t> zeros(kZeros, 0);
  PutU32BE(zeros.data(), static_cast<uint32_t>(room));
  std::copy_n("free", 4, zeros.begin() + 4);
  for (uint64_t left = room; left > 0;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(left, kZeros));
    if (uint32_t error = file_.Write(zeros.data(), step)) return error;
    if (left == room) std::fill_n(zeros.begin(), 8, 0);
    left -= step;
  }
  return 0;
}

void CMp4Writer::NoteCompleteEnd() {
  completeSize_ = file_.size();
  SFileTotals totals{fragmentsWritten_, {}};
  for (int t = 0; t < 2; ++t) {
    const STrack& track = tracks_[t];
    totals.tracks[t] = STrackTotals{track.written.endTime, track.written.presentationEnd};
  }
  completeEnds_.Note(completeSize_, totals, file_.durableSize());
}

uint32_t CMp4Writer::WriteMfra() {
  // The boxes with a gap for each track's entries, which go to the file a slice at a time:
  // the index is never copied whole.
  constexpr size_t kEntrySize = 19;  // 64-bit time and moof offset, three one-byte numbers
  constexpr size_t kSliceEntries = 4096;
  boxes_.clear();
  CBoxWriter box(boxes_);
  box.Open("mfra");
  std::vector<const CFragmentIndex*> indexes;
  for (const STrack& track : tracks_) {
    if (!track.inMoov) continue;
    const std::vector<CFragmentIndex::SEntry>& entries = track.index.entries();
    box.OpenFull("tfra", 1, 0);
    box.U32(track.written.id);
    box.U32(kTfraNumbersInOneByte);
    box.U32(static_cast<uint32_t>(entries.size()));
    box.Gap(kEntrySize * entries.size());
    box.Close();
    indexes.push_back(&track.index);
  }
  box.OpenFull("mfro", 0, 0);
  const size_t mfraSizeAt = box.offset();
  box.U32(0);
  box.Close();
  box.Close();
  // mfro holds the size of the whole mfra, itself included.
  PutU32BE(&boxes_[mfraSizeAt], GetU32BE(&boxes_[0]));
  std::vector<uint8_t> slice;
  size_t written = 0;
  for (size_t t = 0; t < indexes.size(); ++t) {
    const size_t gapAt = box.gaps()[t].at;
    if (uint32_t error = file_.Write(boxes_.data() + written, gapAt - written)) return error;
    written = gapAt;
    const std::vector<CFragmentIndex::SEntry>& entries = indexes[t]->entries();
    for (size_t from = 0; from < entries.size(); from += kSliceEntries) {
      slice.clear();
      CBoxWriter out(slice);
      for (size_t i = from; i < std::min(entries.size(), from + kSliceEntries); ++i) {
        out.U64(entries[i].time);
        out.U64(entries[i].moofOffset);
        out.U8(1);  // traf, trun and sample number: the first of each
        out.U8(1);
        out.U8(1);
      }
      if (uint32_t error = file_.Write(slice.data(), slice.size())) return error;
    }
  }
  return file_.Write(boxes_.data() + written, boxes_.size() - written);
}

uint32_t CMp4Writer::PatchDurations() {
  uint8_t number[8];
  duration_ = 0;
  for (STrack& track : tracks_) {
    if (!track.inMoov) continue;
    const uint64_t shown = PresentationDuration(track.written);
    duration_ = std::max(duration_, shown);
    PutU64BE(number, shown);
    if (uint32_t error = file_.Patch(track.tkhdDurationAt, number, 8)) return error;
    PutU64BE(number, track.written.endTime);  // media time 0 is decode time 0 here
    if (uint32_t error = file_.Patch(track.mdhdDurationAt, number, 8)) return error;
    if (track.editDurationAt != 0) {
      PutU64BE(number, EditDuration(track.written));
      if (uint32_t error = file_.Patch(track.editDurationAt, number, 8)) return error;
    }
  }
  PutU64BE(number, duration_);
  if (uint32_t error = file_.Patch(mvhdDurationAt_, number, 8)) return error;
  return file_.Patch(mehdDurationAt_, number, 8);
}

uint32_t CMp4Writer::CutBackAfterFailure() {
  // What the failure left in the file (a flush of the sink's buffer may have failed too),
  // and the last complete end within it.
  const TDurableEnds<SFileTotals>::SEnd* keep = completeEnds_.LastWithin(file_.size());
  completeSize_ = keep != nullptr ? keep->offset : 0;
  if (uint32_t error = file_.Recover(completeSize_)) return error;
  fragmentsWritten_ = keep != nullptr ? keep->state.fragments : 0;
  if (keep != nullptr) {
    for (int t = 0; t < 2; ++t) {
      STrack& track = tracks_[t];
      const STrackTotals& totals = keep->state.tracks[t];
      track.written.endTime = totals.endTime;
      track.written.presentationEnd = totals.presentationEnd;
    }
  }
  for (STrack& track : tracks_) track.index.DropFrom(completeSize_);
  // Without a moov and a fragment after it the file holds no media.
  if (fragmentsWritten_ == 0) hasMedia_ = false;
  return 0;
}

uint32_t CMp4Writer::Finish() {
  // A stream this container cannot hold leaves nothing worth finishing.
  if (leavesNoFile() || !hasMedia_) return 0;
  if (writeError_ == 0) FlushFragment(nullptr, 0);
  // The index last: a disk too full for it leaves the fragments, which play without it.
  if (writeError_ == 0) writeError_ = WriteMfra();
  const uint32_t failed = writeError_;
  if (failed != 0) {
    if (uint32_t error = CutBackAfterFailure()) return error;
    if (!hasMedia_) return failed;
  }
  // In place, in the moov: needs no space.
  const uint32_t patched = PatchDurations();
  return failed != 0 ? failed : patched;
}

std::vector<const SMp4Track*> CMp4Writer::tracks() const {
  std::vector<const SMp4Track*> result;
  for (const STrack& track : tracks_) {
    if (track.inMoov) result.push_back(&track.written);
  }
  return result;
}

}  // namespace zarn
