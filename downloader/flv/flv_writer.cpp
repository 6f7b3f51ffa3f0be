#include "flv/flv_writer.h"

#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "media/media_tag.h"
#include "media/script_tag.h"
#include "media/metadata.h"

namespace zarn {
namespace {

constexpr uint8_t kFlagAudio = 4;
constexpr uint8_t kFlagVideo = 1;
constexpr size_t kHeaderSize = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr uint64_t kFlagsOffset = 4;
constexpr uint64_t kFileStart = kHeaderSize + 4;  // header and PreviousTagSize0

// Codec configuration and a video Metadata packet (colour information) describe the media
// rather than being part of it: they carry no time of their own and are sent again on a rejoin.
bool IsDescription(const SMediaTag& tag) { return tag.configuration || tag.metadata; }

}  // namespace

uint32_t CFlvWriter::WriteHeader(uint8_t flags) {
  if (failure_ != 0) return failure_;
  uint8_t header[kHeaderSize + 4] = {'F', 'L', 'V', 1, flags, 0, 0, 0, kHeaderSize, 0, 0, 0, 0};
  headerWritten_ = true;
  if ((failure_ = file_.Write(header, sizeof header)) != 0) return failure_;
  tagEnds_.Note(file_.size(), state_, file_.durableSize());
  return 0;
}

uint32_t CFlvWriter::WriteTag(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  if (failure_ != 0) return failure_;
  if (size > kMaxTagSize) return 0;  // the size field cannot say it
  uint8_t header[kTagHeaderSize];
  header[0] = type;
  PutU24BE(header + 1, size);
  PutU24BE(header + 4, timestamp & 0xFFFFFF);
  header[7] = static_cast<uint8_t>(timestamp >> 24);
  PutU24BE(header + 8, 0);
  uint8_t trailer[4];
  PutU32BE(trailer, static_cast<uint32_t>(kTagHeaderSize + size));
  if ((failure_ = file_.Write(header, sizeof header)) != 0) return failure_;
  if ((failure_ = file_.Write(data, size)) != 0) return failure_;
  if ((failure_ = file_.Write(trailer, sizeof trailer)) != 0) return failure_;
  tagEnds_.Note(file_.size(), state_, file_.durableSize());
  return 0;
}

uint32_t CFlvWriter::WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (size == 0) return 0;
  if (failure_ != 0) return failure_;
  if (!metadataSeen_ && !hasMedia()) {
    if (uint32_t error = WriteOwnMetadata()) return error;
  }
  const EMediaKind kind = type == kTagVideo ? EMediaKind::Video : EMediaKind::Audio;
  SMediaTag tag;
  ReadMediaTag(kind, data, size, tag);
  const bool description = IsDescription(tag);
  NoteCodec(type, tag);
  if (!hasMedia()) firstMedia_.Save(file_.size(), STagIdentity(), -1, state_);
  const bool keyframe = type == kTagVideo && tag.keyframe;
  if (!description) NoteCutPoint(type, rtmpTimestamp, data, size, keyframe);
  (type == kTagAudio ? state_.hasAudio : state_.hasVideo) = true;
  if (keyframe && !description) state_.keyframes.Note(rtmpTimestamp);
  // Codec configuration does not set the time base: servers send it at 0 even when the
  // media starts far later. Nor does colour information.
  CTimestampMapper& mapper = state_.mapper;
  const uint32_t timestamp = description ? mapper.Place() : mapper.Map(rtmpTimestamp);
  if (!description) mapper.NoteFrame(kind == EMediaKind::Video ? 1 : 0, timestamp);
  if (tag.hasComposition) mapper.NotePresentation(timestamp, tag.composition);
  return WriteTag(type, timestamp, data, size);
}

uint32_t CFlvWriter::WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  SScriptTag script;
  if (!ReadScriptTag(data, size, script)) return 0;  // not script data we know
  data += script.nameOffset;                         // start at the inner name
  size -= script.nameOffset;
  if (script.name == "onMetaData") return WriteMetadata(data, size);
  if (failure_ != 0) return failure_;
  if (!headerWritten_) {
    if (uint32_t error = WriteHeader(kFlagAudio | kFlagVideo)) return error;
  }
  // Script data ahead of the media does not set the time base either.
  return WriteTag(kTagScript, hasMedia() ? state_.mapper.Map(rtmpTimestamp) : state_.mapper.Place(), data, size);
}

// Rewrites the metadata with placeholder numbers for duration and filesize, remembering where
// those numbers land in the file: at the end they say what the file holds. The server's
// duration is kept for the progress of a recorded stream.
uint32_t CFlvWriter::WriteMetadata(const uint8_t* data, uint32_t size) {
  SAmfValue values;
  if (!ReadMetadataValues(data, size, values)) return 0;
  // A continued file's own metadata carries no duration: the server's, which comes after
  // that file's media, is the one the progress counts against.
  if (!(metadataDuration_ > 0)) metadataDuration_ = PositiveNumber(values, "duration");
  if (metadataSeen_ || hasMedia()) return 0;  // kept once, at the start
  if (failure_ != 0) return failure_;
  metadataSeen_ = true;

  metadata_.clear();
  CAmf0Writer writer(metadata_);
  writer.String("onMetaData");
  values.kind = EAmfKind::EcmaArray;
  if (values.find("duration") == nullptr) values.properties.emplace_back("duration", SAmfValue::MakeNumber(0));
  if (values.find("filesize") == nullptr) values.properties.emplace_back("filesize", SAmfValue::MakeNumber(0));
  size_t durationAt = 0;
  size_t fileSizeAt = 0;
  metadata_.push_back(0x08);
  uint8_t count[4];
  PutU32BE(count, static_cast<uint32_t>(values.properties.size()));
  metadata_.insert(metadata_.end(), count, count + 4);
  size_t codecAt[2] = {0, 0};
  for (auto& property : values.properties) {
    writer.PropertyName(property.first);
    const bool placeholder = property.first == "duration" || property.first == "filesize";
    if (placeholder) property.second = SAmfValue::MakeNumber(0);
    // The codec ids are numbers the end sets to the codecs the file holds (a FourCC's value
    // for the extended codecs); the server's number stands for a kind the file lacks.
    const int codecKind = property.first == "audiocodecid" ? 0 : property.first == "videocodecid" ? 1 : -1;
    if (codecKind >= 0 && property.second.kind != EAmfKind::Number) property.second = SAmfValue::MakeNumber(0);
    writer.Value(property.second);
    if (placeholder) (property.first == "duration" ? durationAt : fileSizeAt) = writer.offset() - 8;
    if (codecKind >= 0) codecAt[codecKind] = writer.offset() - 8;
  }
  writer.ObjectEnd();
  if (metadata_.size() > kMaxTagSize) {
    // Too large for one tag once rewritten: the file gets placeholders of its own instead
    // (the server's duration still counts for the progress).
    metadataSeen_ = false;
    return WriteOwnMetadata();
  }

  uint8_t flags = 0;
  if (values.find("audiocodecid") != nullptr || values.find("stereo") != nullptr) flags |= kFlagAudio;
  if (values.find("videocodecid") != nullptr || values.find("width") != nullptr) flags |= kFlagVideo;
  if (!headerWritten_) {
    if (uint32_t error = WriteHeader(flags != 0 ? flags : kFlagAudio | kFlagVideo)) return error;
  }
  const uint64_t bodyAt = file_.size() + kTagHeaderSize;
  if (durationAt != 0) durationOffset_ = bodyAt + durationAt;
  if (fileSizeAt != 0) fileSizeOffset_ = bodyAt + fileSizeAt;
  for (int kind = 0; kind < 2; ++kind) {
    if (codecAt[kind] != 0) codec_[kind].offset = bodyAt + codecAt[kind];
  }
  return WriteTag(kTagScript, 0, metadata_.data(), static_cast<uint32_t>(metadata_.size()));
}

// Placeholders only: for a stream whose media comes without metadata ahead of it.
uint32_t CFlvWriter::WriteOwnMetadata() {
  std::vector<uint8_t> body;
  CAmf0Writer writer(body);
  writer.String("onMetaData");
  SAmfValue values;
  values.kind = EAmfKind::EcmaArray;
  values.properties.emplace_back("duration", SAmfValue::MakeNumber(0));
  values.properties.emplace_back("filesize", SAmfValue::MakeNumber(0));
  writer.Value(values);
  const double announced = metadataDuration_;
  const uint32_t error = WriteMetadata(body.data(), static_cast<uint32_t>(body.size()));
  metadataDuration_ = announced;
  return error;
}

// The first codec of each kind is the one the metadata names (a tag without a FourCC, such
// as a command frame, names none).
void CFlvWriter::NoteCodec(uint8_t type, const SMediaTag& tag) {
  SFileCodec& codec = codec_[type == kTagVideo ? 1 : 0];
  if (codec.known || (tag.enhanced && tag.fourcc == 0)) return;
  codec.known = true;
  codec.id = MetadataCodecId(tag);
}

void CFlvWriter::NoteCutPoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size, bool keyframe) {
  if (type == kTagVideo && !state_.hasVideo && !keyframe) {
    // Video begins without a keyframe after audio cut points: those would cut the video
    // away, so only the start of the media is left.
    lastAudio_.valid = false;
  }
  // Audio tags are cut points of audio-only streams only.
  if (!keyframe && !(type == kTagAudio && !state_.hasVideo)) return;
  // Before a keyframe: just before the keyframe ahead of it. Audio tags: just before the tag.
  const int64_t playFrom = keyframe ? state_.keyframes.PlayFrom(true) : CKeyframeHistory::Before(rtmpTimestamp);
  (keyframe ? lastKeyframe_ : lastAudio_)
      .Save(file_.size(), STagIdentity::Of(type, rtmpTimestamp, data, size), playFrom, state_);
}

bool CFlvWriter::ResumePoint(SCutPoint& point) const {
  const SPoint& chosen = lastKeyframe_.valid                    ? lastKeyframe_
                         : !state_.hasVideo && lastAudio_.valid ? lastAudio_
                                                                : firstMedia_;
  if (!chosen.valid) return false;
  point = chosen.cut;
  return true;
}

uint32_t CFlvWriter::CutBackTo(const SCutPoint& point) {
  const SPoint* saved = nullptr;
  for (const SPoint* candidate : {&lastKeyframe_, &lastAudio_, &firstMedia_}) {
    if (candidate->Is(point)) saved = candidate;
  }
  if (saved == nullptr || point.offset > file_.size() || point.offset < kFileStart) {
    return 87;  // ERROR_INVALID_PARAMETER
  }
  if (uint32_t error = file_.Truncate(point.offset)) return error;
  state_ = saved->before;
  // The points after the cut are gone; the one cut to is saved again when its message is.
  for (SPoint* later : {&lastKeyframe_, &lastAudio_}) {
    if (later->valid && later->cut.offset >= point.offset) later->valid = false;
  }
  tagEnds_.DropAfter(point.offset);
  tagEnds_.Note(point.offset, state_, file_.durableSize());
  return 0;
}

uint32_t CFlvWriter::CutBackAfterFailure() {
  // What is there after the failure; the last tag end within it.
  const TDurableEnds<SState>::SEnd* end = tagEnds_.LastWithin(file_.size());
  const uint64_t keep = end != nullptr ? end->offset : 0;
  if (end != nullptr) state_ = end->state;  // the duration and kinds of what stays
  if (uint32_t error = file_.Recover(keep)) return error;
  if (!firstMedia_.valid || keep <= firstMedia_.cut.offset) state_.hasAudio = state_.hasVideo = false;  // no media left
  if (keep < kFileStart) headerWritten_ = false;
  const uint64_t body = file_.size();
  if (durationOffset_ + 8 > body) durationOffset_ = 0;
  if (fileSizeOffset_ + 8 > body) fileSizeOffset_ = 0;
  for (SFileCodec& codec : codec_) {
    if (codec.offset + 8 > body) codec.offset = 0;
  }
  return 0;
}

uint32_t CFlvWriter::Finish() {
  // A write may also have failed in the sink's own flush, outside any tag: the first patch
  // then says so.
  const uint32_t error = failure_ != 0 ? failure_ : PatchHeaderAndMetadata();
  if (error == 0) return 0;
  failure_ = error;
  if (uint32_t recovered = CutBackAfterFailure()) return recovered;
  PatchHeaderAndMetadata();  // in place: needs no space
  return failure_;
}

uint32_t CFlvWriter::PatchHeaderAndMetadata() {
  if (!headerWritten_) return 0;
  const uint8_t flags = static_cast<uint8_t>((state_.hasAudio ? kFlagAudio : 0) | (state_.hasVideo ? kFlagVideo : 0));
  if (hasMedia()) {
    if (uint32_t error = file_.Patch(kFlagsOffset, &flags, 1)) return error;
  }
  uint8_t number[8];
  if (durationOffset_ != 0) {
    PutDoubleBE(number, state_.mapper.end() / 1000.0);
    if (uint32_t error = file_.Patch(durationOffset_, number, sizeof number)) return error;
  }
  if (fileSizeOffset_ != 0) {
    PutDoubleBE(number, static_cast<double>(file_.size()));
    if (uint32_t error = file_.Patch(fileSizeOffset_, number, sizeof number)) return error;
  }
  for (const SFileCodec& codec : codec_) {
    if (codec.offset == 0 || !codec.known) continue;
    PutDoubleBE(number, codec.id);
    if (uint32_t error = file_.Patch(codec.offset, number, sizeof number)) return error;
  }
  return 0;
}

}  // namespace zarn
