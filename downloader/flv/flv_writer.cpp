#include "flv/flv_writer.h"

#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "flv/media_tag.h"
#include "flv/script_tag.h"

namespace zarn {
namespace {

constexpr uint8_t kFlagAudio = 4;
constexpr uint8_t kFlagVideo = 1;
constexpr size_t kHeaderSize = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr uint64_t kFlagsOffset = 4;
constexpr uint64_t kFileStart = kHeaderSize + 4;  // header and PreviousTagSize0

bool IsMissing(const SAmfValue* value) {
  return value == nullptr || value->kind != EAmfKind::Number || !(value->number > 0);
}

// Codec configuration and a video Metadata packet (colour information) describe the media
// rather than being part of it: they carry no time of their own and are sent again on a rejoin.
bool IsDescription(const SMediaTag& tag) { return tag.configuration || tag.metadata; }

}  // namespace

uint32_t CFlvWriter::WriteHeader(uint8_t flags) {
  if (failure_ != 0) return failure_;
  uint8_t header[kHeaderSize + 4] = {'F', 'L', 'V', 1, flags, 0, 0, 0, kHeaderSize, 0, 0, 0, 0};
  headerWritten_ = true;
  if ((failure_ = file_.Write(header, sizeof header)) != 0) return failure_;
  tagEnds_.push_back({file_.size(), mapper_});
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
  // Keep the last end that is safe on disk and every end after it.
  tagEnds_.push_back({file_.size(), mapper_});
  const uint64_t durable = file_.durableSize();
  while (tagEnds_.size() >= 2 && tagEnds_[1].offset <= durable) tagEnds_.pop_front();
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
  if (!hasMedia()) {
    firstMedia_.valid = true;
    firstMedia_.cut = SCutPoint();
    firstMedia_.cut.offset = file_.size();
    firstMedia_.cut.mapper = mapper_;
  }
  if (!description) NoteCutPoint(type, rtmpTimestamp, data, size, type == kTagVideo && tag.keyframe);
  (type == kTagAudio ? hasAudio_ : hasVideo_) = true;
  // Codec configuration does not set the time base: servers send it at 0 even when the
  // media starts far later. Nor does colour information.
  const uint32_t timestamp = description ? mapper_.Place() : mapper_.Map(rtmpTimestamp);
  if (!description) mapper_.NoteFrame(kind == EMediaKind::Video ? 1 : 0, timestamp);
  if (tag.hasComposition) mapper_.NotePresentation(timestamp, tag.composition);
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
  return WriteTag(kTagScript, hasMedia() ? mapper_.Map(rtmpTimestamp) : mapper_.Place(), data, size);
}

// Rewrites the metadata with placeholder numbers for duration and filesize, remembering where
// those numbers land in the file: at the end they say what the file holds. The server's
// duration is kept for the progress of a recorded stream.
uint32_t CFlvWriter::WriteMetadata(const uint8_t* data, uint32_t size) {
  if (metadataSeen_ || hasMedia()) return 0;  // kept once, at the start
  if (failure_ != 0) return failure_;
  SAmfValue values;
  if (!ReadMetadataValues(data, size, values)) return 0;
  metadataSeen_ = true;

  const SAmfValue* duration = values.find("duration");
  if (!IsMissing(duration)) metadataDuration_ = duration->number;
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
  if (type == kTagVideo && !hasVideo_ && !keyframe) {
    // Video begins without a keyframe after audio cut points: those would cut the video
    // away, so only the start of the media is left.
    lastAudio_.valid = false;
  }
  // Audio tags are cut points of audio-only streams only.
  if (!keyframe && !(type == kTagAudio && !hasVideo_)) return;
  SPoint& point = keyframe ? lastKeyframe_ : lastAudio_;
  // Just before the keyframe ahead of this one: nginx seeks to the first keyframe its index
  // dates after the position, and its index dates keyframes up to a frame earlier than
  // their timestamps, so asking for this keyframe's own time can land one later. Audio
  // tags: just before the tag.
  const int64_t before = !keyframe     ? int64_t{rtmpTimestamp}
                         : point.valid ? int64_t{point.cut.tag.timestamp}
                                       : int64_t{-1};
  point.valid = true;
  point.cut.playFrom = before >= 1 ? before - 1 : -1;
  point.cut.offset = file_.size();
  point.cut.mapper = mapper_;
  point.cut.tag = STagIdentity::Of(type, rtmpTimestamp, data, size);
}

bool CFlvWriter::ResumePoint(SCutPoint& point) const {
  const SPoint& chosen = lastKeyframe_.valid              ? lastKeyframe_
                         : !hasVideo_ && lastAudio_.valid ? lastAudio_
                                                          : firstMedia_;
  if (!chosen.valid) return false;
  point = chosen.cut;
  return true;
}

uint32_t CFlvWriter::CutBackTo(const SCutPoint& point) {
  if (point.offset > file_.size() || point.offset < kFileStart) return 87;  // ERROR_INVALID_PARAMETER
  if (uint32_t error = file_.Truncate(point.offset)) return error;
  mapper_ = point.mapper;
  for (SPoint* later : {&lastKeyframe_, &lastAudio_}) {
    if (later->valid && later->cut.offset > point.offset) later->valid = false;
  }
  while (!tagEnds_.empty() && tagEnds_.back().offset > point.offset) tagEnds_.pop_back();
  tagEnds_.push_back({point.offset, mapper_});
  return 0;
}

uint32_t CFlvWriter::CutBackAfterFailure() {
  // What is there after the failure; the last tag end within it.
  const uint64_t there = file_.size();
  uint64_t keep = 0;
  for (const STagEnd& end : tagEnds_) {
    if (end.offset > there) break;
    keep = end.offset;
    mapper_ = end.mapper;  // the duration of what stays
  }
  if (uint32_t error = file_.Recover(keep)) return error;
  if (!firstMedia_.valid || keep <= firstMedia_.cut.offset) hasAudio_ = hasVideo_ = false;  // no media left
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
  const uint8_t flags = static_cast<uint8_t>((hasAudio_ ? kFlagAudio : 0) | (hasVideo_ ? kFlagVideo : 0));
  if (hasMedia()) {
    if (uint32_t error = file_.Patch(kFlagsOffset, &flags, 1)) return error;
  }
  uint8_t number[8];
  if (durationOffset_ != 0) {
    PutDoubleBE(number, mapper_.end() / 1000.0);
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
