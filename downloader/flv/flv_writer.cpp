#include "flv/flv_writer.h"

#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "flv/media_tag.h"

#include <algorithm>

namespace zarn {
namespace {

constexpr uint8_t kFlagAudio = 4;
constexpr uint8_t kFlagVideo = 1;
constexpr size_t kHeaderSize = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr uint64_t kFlagsOffset = 4;

bool IsMissing(const SAmfValue* value) {
  return value == nullptr || value->kind != EAmfKind::Number || !(value->number > 0);
}

SMediaTag ReadTag(uint8_t type, const uint8_t* data, uint32_t size) {
  SMediaTag tag;
  ReadMediaTag(type == CFlvWriter::kTagVideo ? EMediaKind::Video : EMediaKind::Audio, data, size, tag);
  return tag;
}

// Codec configuration and a video Metadata packet (colour information) describe the media
// rather than being part of it: they carry no time of their own and are sent again on a rejoin.
bool IsDescription(const SMediaTag& tag) { return tag.configuration || tag.metadata; }

}  // namespace

uint32_t CFlvWriter::WriteHeader(uint8_t flags) {
  uint8_t header[kHeaderSize + 4] = {'F', 'L', 'V', 1, flags, 0, 0, 0, kHeaderSize, 0, 0, 0, 0};
  headerWritten_ = true;
  return file_.Write(header, sizeof header);
}

uint32_t CFlvWriter::WriteTag(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  uint8_t header[kTagHeaderSize];
  header[0] = type;
  PutU24BE(header + 1, size);
  PutU24BE(header + 4, timestamp & 0xFFFFFF);
  header[7] = static_cast<uint8_t>(timestamp >> 24);
  PutU24BE(header + 8, 0);
  uint8_t trailer[4];
  PutU32BE(trailer, static_cast<uint32_t>(kTagHeaderSize + size));
  if (uint32_t error = file_.Write(header, sizeof header)) return error;
  if (uint32_t error = file_.Write(data, size)) return error;
  return file_.Write(trailer, sizeof trailer);
}

uint32_t CFlvWriter::WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (size == 0) return 0;
  if (skipping_ && !PassesResumePoint(type, rtmpTimestamp, data, size)) return missed_ ? kErrorResumeMissed : 0;
  if (!IsNewAfterRejoin(type, rtmpTimestamp, data, size)) return 0;
  if (!metadataSeen_ && !hasMedia()) {
    if (uint32_t error = WriteOwnMetadata()) return error;
  }
  const SMediaTag tag = ReadTag(type, data, size);
  const bool configuration = IsDescription(tag);
  SLastWritten& last = last_[type == kTagVideo ? 1 : 0];
  NoteCodec(type, tag);
  if (configuration) {
    (tag.metadata ? last.metadata : last.configuration).assign(data, data + size);
  } else {
    last.valid = true;
    last.timestamp = rtmpTimestamp;
  }
  if (!hasMedia()) {
    firstMedia_.valid = true;
    firstMedia_.offset = file_.size();
    firstMedia_.mapper = mapper_;
  }
  if (!configuration) NoteResumePoint(type, rtmpTimestamp, data, size);
  (type == kTagAudio ? hasAudio_ : hasVideo_) = true;
  // Codec configuration does not set the time base: servers send it at 0 even when the
  // media starts far later. Nor does colour information.
  const uint32_t timestamp = configuration ? mapper_.Place() : mapper_.Map(rtmpTimestamp);
  if (type == kTagVideo && tag.hasComposition) mapper_.NotePresentation(timestamp, tag.composition);
  return WriteTag(type, timestamp, data, size);
}

uint32_t CFlvWriter::WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  CAmf0Reader reader(data, size);
  SAmfValue name;
  if (!reader.Read(name) || name.kind != EAmfKind::String) return 0;  // not script data we know
  if (name.text == "@setDataFrame") {
    if (!reader.Read(name) || name.kind != EAmfKind::String) return 0;
    data += reader.position() - (1 + 2 + name.text.size());  // start at the inner name
    size -= static_cast<uint32_t>(reader.position() - (1 + 2 + name.text.size()));
  }
  if (name.text == "onMetaData") return WriteMetadata(data, size);
  if (skipping_) return 0;  // sent again with the media the file already holds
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
  CAmf0Reader reader(data, size);
  SAmfValue name;
  SAmfValue values;
  if (!reader.Read(name) || !reader.Read(values) || !values.isObjectLike()) return 0;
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
  return WriteMetadata(body.data(), static_cast<uint32_t>(body.size()));
}

// FNV-1a: enough to know a tag again among its neighbours of the same size.
uint32_t CFlvWriter::Digest(const uint8_t* data, uint32_t size) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

// The first codec of each kind is the one the metadata names (a tag without a FourCC, such
// as a command frame, names none).
void CFlvWriter::NoteCodec(uint8_t type, const SMediaTag& tag) {
  SFileCodec& codec = codec_[type == kTagVideo ? 1 : 0];
  if (codec.known || (tag.enhanced && tag.fourcc == 0)) return;
  codec.known = true;
  codec.id = MetadataCodecId(tag);
}

void CFlvWriter::NoteResumePoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  SMediaTag tag;
  ReadMediaTag(type == kTagVideo ? EMediaKind::Video : EMediaKind::Audio, data, size, tag);
  const bool keyframe = type == kTagVideo && tag.keyframe;
  // Audio tags are resume points of audio-only streams only.
  if (!keyframe && !(type == kTagAudio && !hasVideo_)) return;
  SResumePoint& point = keyframe ? lastKeyframe_ : lastAudio_;
  // Just before the keyframe ahead of this one: nginx seeks to the first keyframe its index
  // dates after the position, and its index dates keyframes up to a frame earlier than
  // their timestamps, so asking for this keyframe's own time can land one later. Audio
  // tags: just before the tag.
  const int64_t before = !keyframe ? int64_t{rtmpTimestamp} : point.valid ? int64_t{point.timestamp} : int64_t{-1};
  point.playFrom = before >= 1 ? before - 1 : -1;
  point.valid = true;
  point.offset = file_.size();
  point.mapper = mapper_;
  point.type = type;
  point.timestamp = rtmpTimestamp;
  point.size = size;
  point.digest = Digest(data, size);
}

bool CFlvWriter::PassesResumePoint(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (type != resumeAt_.type || IsDescription(ReadTag(type, data, size))) return false;
  // The tag itself, known by its time and bytes (silent audio repeats the same bytes); or a
  // later one, from a server that started after it even when played from the start (the
  // gap cannot be helped then).
  const bool later = static_cast<int32_t>(rtmpTimestamp - resumeAt_.timestamp) > 0;
  const bool same =
      rtmpTimestamp == resumeAt_.timestamp && size == resumeAt_.size && Digest(data, size) == resumeAt_.digest;
  if (!same && !later) return false;
  if (!same && !gapAllowed_) {
    missed_ = true;
    return false;
  }
  skipping_ = false;
  return true;
}

void CFlvWriter::RejoinLive() {
  for (SLastWritten& last : last_) last.rejoining = true;
}

bool CFlvWriter::IsNewAfterRejoin(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  SLastWritten& last = last_[type == kTagVideo ? 1 : 0];
  if (!last.rejoining) return true;
  const SMediaTag tag = ReadTag(type, data, size);
  if (IsDescription(tag)) {
    const std::vector<uint8_t>& held = tag.metadata ? last.metadata : last.configuration;
    return !(held.size() == size && std::equal(data, data + size, held.begin()));
  }
  // Not later than the last frame, and not so far back that the clock was restarted (the
  // timestamp mapper's discontinuity): sent again.
  const int64_t step = static_cast<int32_t>(rtmpTimestamp - last.timestamp);
  if (last.valid && step <= 0 && step >= -CTimestampMapper::kBackTolerance) return false;
  last.rejoining = false;
  return true;
}

uint32_t CFlvWriter::CutForResume(int64_t& playFrom) {
  playFrom = -1;
  const SResumePoint& chosen = lastKeyframe_.valid              ? lastKeyframe_
                               : !hasVideo_ && lastAudio_.valid ? lastAudio_
                                                                : firstMedia_;
  if (!chosen.valid) return 0;  // no media yet: nothing to cut
  const SResumePoint point = chosen;
  if (uint32_t error = file_.Truncate(point.offset)) return error;
  mapper_ = point.mapper;
  for (SResumePoint* later : {&lastKeyframe_, &lastAudio_}) {
    if (later->valid && later->offset > point.offset) *later = SResumePoint();
  }
  resumeAt_ = point;
  skipping_ = point.type != 0;  // the start of the media: everything the server sends is new
  if (skipping_) playFrom = point.playFrom;
  gapAllowed_ = playFrom < 0;  // a seek that lands late is played again from the start
  missed_ = false;
  return 0;
}

uint32_t CFlvWriter::Finish() {
  if (!headerWritten_) return 0;
  const uint8_t flags = static_cast<uint8_t>((hasAudio_ ? kFlagAudio : 0) | (hasVideo_ ? kFlagVideo : 0));
  if (hasMedia()) {
    if (uint32_t error = file_.Patch(kFlagsOffset, &flags, 1)) return error;
  }
  uint8_t number[8];
  if (durationOffset_ != 0) {
    PutDoubleBE(number, mapper_.latest() / 1000.0);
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
