#include "media/resume_state.h"

#include "media/media_tag.h"
#include "media/metadata.h"

#include <algorithm>

namespace zarn {
namespace {

// The metadata fields that differ between two recordings and stay the same however often one
// recording is played or sought in.
const char* const kIdentityFields[] = {"duration",        "filesize",     "width",        "height",
                                       "framerate",       "videocodecid", "audiocodecid", "audiosamplerate",
                                       "audiosamplesize", "stereo"};

bool SameValue(const SAmfValue& a, const SAmfValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case EAmfKind::Number:
      return a.number == b.number;
    case EAmfKind::Boolean:
      return a.boolean == b.boolean;
    case EAmfKind::String:
      return a.text == b.text;
    default:
      return true;  // not compared
  }
}

// Codecs whose frames a decoder can only read after their configuration record.
bool DecodesAfterConfiguration(const SMediaTag& tag) {
  switch (tag.fourcc) {
    case kFourCcAvc:
    case kFourCcHevc:
    case kFourCcAv1:
    case kFourCcVp9:
    case kFourCcAac:
    case kFourCcOpus:
    case kFourCcFlac:
      return true;
    default:
      return false;
  }
}

}  // namespace

CResumeState::EDescription CResumeState::DescriptionOf(uint8_t type, const uint8_t* data, uint32_t size) {
  SMediaTag tag;
  ReadMediaTag(type == 9 ? EMediaKind::Video : EMediaKind::Audio, data, size, tag);
  return tag.configuration ? EDescription::kConfiguration
         : tag.metadata    ? EDescription::kMetadata
                           : EDescription::kNone;
}

uint32_t CResumeState::WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (stage_ == EResumeStage::kFailed || replayWanted_) return kSessionEnded;
  if (size == 0) return writer_.WriteMedia(type, rtmpTimestamp, data, size);  // not a message it keeps
  const EDescription description = DescriptionOf(type, data, size);
  const bool configuration = description != EDescription::kNone;
  if (!configuration && SeekLacksConfiguration(type, rtmpTimestamp, data, size)) return kSessionEnded;
  if (stage_ == EResumeStage::kFindingStart && !configuration && !ReachesStart(type, rtmpTimestamp, data, size)) {
    return 0;
  }
  if (stage_ == EResumeStage::kRejoiningLive && kind(type).rejoining) {
    // A stream not known as a recording that starts again with the file's very first frame
    // is that recording played from its start: skip to where the file ends instead of
    // appending it once more.
    if (!configuration && hasFirstFrame_ && STagIdentity::Of(type, rtmpTimestamp, data, size) == firstFrame_) {
      if (const uint32_t error = SwitchToReplay()) return error;
    } else if (!NewAfterRejoin(type, rtmpTimestamp, description, data, size)) {
      return 0;
    }
  }
  if (skipping() && !Reaches(type, rtmpTimestamp, description, data, size)) {
    return stage_ == EResumeStage::kFailed || replayWanted_ ? kSessionEnded : 0;
  }
  if (const uint32_t error = CutIfDue()) return error;
  const uint32_t error = writer_.WriteMedia(type, rtmpTimestamp, data, size);
  if (error == 0) NoteWritten(type, rtmpTimestamp, description, data, size);
  return error;
}

uint32_t CResumeState::WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (stage_ == EResumeStage::kFailed || replayWanted_) return kSessionEnded;
  SAmfValue values;
  if (ReadOnMetaData(data, size, values)) {
    if (!hasMetadata_) {
      hasMetadata_ = true;
      if (seekAsked_) indexedKeyframeMs_ = KeyframeAtOrBefore(values, seekStartMs_);
      for (const char* field : kIdentityFields) {
        if (const SAmfValue* value = values.find(field)) metadata_.emplace_back(field, *value);
      }
    } else if (skipping() && !SameMetadata(values)) {
      Fail(kNotSameMetadata);
      return kSessionEnded;
    }
    return writer_.WriteScript(rtmpTimestamp, data, size);  // the writer keeps the first one
  }
  if (skipping()) return 0;  // sent again with the media the file holds
  if (const uint32_t error = CutIfDue()) return error;
  return writer_.WriteScript(rtmpTimestamp, data, size);
}

uint32_t CResumeState::CutIfDue() {
  if (!cutPending_) return 0;
  cutPending_ = false;
  return writer_.CutBackTo(point_);
}

bool CResumeState::TakeResumePoint() {
  if (cutPending_) return true;  // the stream has not come back to it yet: the file is as it was
  if (!writer_.ResumePoint(point_)) return false;
  cutPending_ = true;
  return true;
}

int64_t CResumeState::KeyframeAtOrBefore(const SAmfValue& values, uint32_t ms) {
  const SAmfValue* keyframes = values.find("keyframes");
  const SAmfValue* times = keyframes != nullptr && keyframes->isObjectLike() ? keyframes->find("times") : nullptr;
  if (times == nullptr || times->kind != EAmfKind::StrictArray) return -1;
  int64_t best = -1;
  for (const SAmfValue& time : times->elements) {
    if (time.kind != EAmfKind::Number || !(time.number >= 0) || time.number * 1000 > ms) continue;
    best = std::max<int64_t>(best, static_cast<int64_t>(time.number * 1000));
  }
  return best;
}

bool CResumeState::SameMetadata(const SAmfValue& values) const {
  for (const auto& field : metadata_) {
    const SAmfValue* value = values.find(field.first);
    if (value != nullptr && !SameValue(*value, field.second)) return false;
  }
  return true;
}

void CResumeState::NoteWritten(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data,
                               uint32_t size) {
  SKind& k = kind(type);
  if (description == EDescription::kMetadata) {
    k.lastMetadata = {size, STagIdentity::Digest(data, size)};
    return;
  }
  if (description == EDescription::kConfiguration) {
    const std::pair<uint32_t, uint32_t> id(size, STagIdentity::Digest(data, size));
    k.lastConfiguration = id;
    if (std::find(k.configurations.begin(), k.configurations.end(), id) == k.configurations.end()) {
      if (k.configurations.size() == kMaxConfigurations) k.configurations.erase(k.configurations.begin());
      k.configurations.push_back(id);
    }
    return;
  }
  k.hasFrame = true;
  k.lastTimestamp = rtmpTimestamp;
  const STagIdentity frame = STagIdentity::Of(type, rtmpTimestamp, data, size);
  if (k.recent.size() < kRecentFrames) {
    k.recent.push_back(frame);
  } else {
    k.recent[k.nextRecent] = frame;
    k.nextRecent = (k.nextRecent + 1) % kRecentFrames;
  }
  if (!hasFirstFrame_) {
    hasFirstFrame_ = true;
    firstFrame_ = STagIdentity::Of(type, rtmpTimestamp, data, size);
  }
}

bool CResumeState::Reaches(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data,
                           uint32_t size) {
  if (description == EDescription::kMetadata) return false;  // sent again with the media the file holds
  if (description == EDescription::kConfiguration) {
    // Sent again before the media: it must be one the file holds (another recording's would
    // decode nothing of what follows in the file).
    const SKind& k = kind(type);
    const std::pair<uint32_t, uint32_t> id(size, STagIdentity::Digest(data, size));
    if (std::find(k.configurations.begin(), k.configurations.end(), id) == k.configurations.end()) {
      Fail(kNotSameConfiguration);
    }
    return false;
  }
  if (type != point_.tag.type) return false;  // what lies before the resume message in the file
  if (rtmpTimestamp == point_.tag.timestamp && size == point_.tag.size &&
      STagIdentity::Digest(data, size) == point_.tag.digest) {
    stage_ = EResumeStage::kReached;
    return true;
  }
  if (static_cast<int32_t>(rtmpTimestamp - point_.tag.timestamp) <= 0) return false;  // held already
  // Past the resume message without having seen it: a seek that landed late is played
  // again from the start; from the start, this is not the stream in the file.
  if (stage_ == EResumeStage::kSeeking) {
    stage_ = EResumeStage::kReplayingFromStart;
    replayWanted_ = true;
  } else {
    Fail(kNotSameResumeNotReached);
  }
  return false;
}

bool CResumeState::SeekLacksConfiguration(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (!seekAsked_ || stage_ != EResumeStage::kNone || kinds_[0].hasFrame || kinds_[1].hasFrame) return false;
  if (kind(type).lastConfiguration.first != 0) return false;
  SMediaTag tag;
  ReadMediaTag(type == 9 ? EMediaKind::Video : EMediaKind::Audio, data, size, tag);
  if (!DecodesAfterConfiguration(tag)) return false;
  seekAsked_ = false;  // played from 0 once; a stream without any configuration stays as it is
  stage_ = EResumeStage::kFindingStart;
  // Servers seek to a keyframe near the start, nginx to the one after it.
  seekLandedAt_ = indexedKeyframeMs_ >= 0 ? static_cast<uint32_t>(std::min<int64_t>(indexedKeyframeMs_, rtmpTimestamp))
                                          : rtmpTimestamp;
  replayWanted_ = true;
  return true;
}

bool CResumeState::ReachesStart(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) {
  if (static_cast<int32_t>(rtmpTimestamp - seekLandedAt_) < 0) return false;
  if (type == 9) {
    SMediaTag tag;
    ReadMediaTag(EMediaKind::Video, data, size, tag);
    if (!tag.keyframe) return false;  // video starts at a keyframe
    stage_ = EResumeStage::kReached;
    return true;
  }
  // Audio from the seek's time on; a video stream's start is its keyframe.
  return true;
}

bool CResumeState::NewAfterRejoin(uint8_t type, uint32_t rtmpTimestamp, EDescription description, const uint8_t* data,
                                  uint32_t size) {
  SKind& k = kind(type);
  if (description != EDescription::kNone) {
    const auto& held = description == EDescription::kMetadata ? k.lastMetadata : k.lastConfiguration;
    return held != std::pair<uint32_t, uint32_t>(size, STagIdentity::Digest(data, size));
  }
  // Not later than the last frame, and not so far back that the clock was restarted (the
  // timestamp mapper's discontinuity): sent again.
  const int64_t step = static_cast<int32_t>(rtmpTimestamp - k.lastTimestamp);
  if (k.hasFrame && step <= 0 && step >= -CTimestampMapper::kBackTolerance) return false;
  // Further back, but the very frame the file holds: a server's cache sent again.
  if (k.Holds(STagIdentity::Of(type, rtmpTimestamp, data, size))) return false;
  k.rejoining = false;
  if (!kinds_[0].rejoining && !kinds_[1].rejoining) stage_ = EResumeStage::kReached;
  return true;
}

bool CResumeState::SKind::Holds(const STagIdentity& frame) const {
  return std::find(recent.begin(), recent.end(), frame) != recent.end();
}

uint32_t CResumeState::ResumeRecorded(int64_t& playFrom) {
  playFrom = -1;
  // A seek that already landed late once is not tried again.
  const bool fromStart = stage_ == EResumeStage::kReplayingFromStart;
  for (SKind& k : kinds_) k.rejoining = false;
  if (!TakeResumePoint()) {
    stage_ = EResumeStage::kNone;  // nothing written: everything the server sends is new
    return 0;
  }
  if (point_.tag.type == 0) {
    stage_ = EResumeStage::kReached;  // the start of the media: whatever comes is the point
    return 0;
  }
  if (!fromStart) playFrom = point_.playFrom;
  stage_ = playFrom >= 0 ? EResumeStage::kSeeking : EResumeStage::kReplayingFromStart;
  return 0;
}

void CResumeState::RejoinLive() {
  for (SKind& k : kinds_) k.rejoining = k.hasFrame || k.lastConfiguration.first != 0;
  // Nothing written yet: nothing to drop either.
  stage_ = kinds_[0].rejoining || kinds_[1].rejoining ? EResumeStage::kRejoiningLive : EResumeStage::kReached;
}

uint32_t CResumeState::SwitchToReplay() {
  replayedFromStart_ = true;
  for (SKind& k : kinds_) k.rejoining = false;
  if (!TakeResumePoint()) {
    stage_ = EResumeStage::kNone;
    return 0;
  }
  stage_ = point_.tag.type == 0 ? EResumeStage::kReached : EResumeStage::kReplayingFromStart;
  return 0;
}

bool CResumeState::EndedBeforeThePoint() {
  if (stage_ == EResumeStage::kSeeking) {
    stage_ = EResumeStage::kReplayingFromStart;
    replayWanted_ = true;
    return true;
  }
  Fail(kNotSameResumeNotReached);
  return false;
}

void CResumeState::Fail(ENotSameDetail detail) {
  stage_ = EResumeStage::kFailed;
  detail_ = detail;
}

}  // namespace zarn
