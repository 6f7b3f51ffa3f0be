#include "mp4/mp4_read_back.h"

#include "base/byte_order.h"
#include "media/media_tag.h"
#include "mp4/fragment_reader.h"
#include "mp4/top_box.h"

#include <algorithm>

namespace zarn {
namespace {

constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kLargeBoxHeader = 16;
constexpr size_t kFullBoxHeader = 4;       // version and flags
constexpr size_t kVisualEntryFields = 78;  // of avc1 before its child boxes
constexpr size_t kAudioEntryFields = 28;   // of mp4a before its child boxes
constexpr uint8_t kEsDescriptor = 0x03;
constexpr uint8_t kDecoderConfigDescriptor = 0x04;
constexpr uint8_t kDecoderSpecificInfo = 0x05;
constexpr uint8_t kObjectTypeAac = 0x40;
constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;
constexpr uint8_t kAvcKeyframe = 0x17;  // frame type 1, codec 7
constexpr uint8_t kAvcInter = 0x27;     // frame type 2, codec 7
constexpr uint8_t kAvcSequenceHeader = 0;
constexpr uint8_t kAvcNalu = 1;
constexpr uint8_t kAacHead = 0xAF;  // AAC, 44 kHz, 16-bit, stereo: what every AAC tag says
constexpr uint8_t kAacSequenceHeader = 0;
constexpr uint8_t kAacRaw = 1;

uint64_t GetU64BE(const uint8_t* p) { return (uint64_t{GetU32BE(p)} << 32) | GetU32BE(p + 4); }

// One box inside buffer[at, end): its type, body and end; false when its size does not fit.
bool ChildAt(const std::vector<uint8_t>& buffer, size_t at, size_t end, uint32_t& type, size_t& body, size_t& next) {
  if (end - at < kBoxHeader) return false;
  const uint32_t small = GetU32BE(&buffer[at]);
  type = GetU32BE(&buffer[at + 4]);
  uint64_t size = small;
  size_t header = kBoxHeader;
  if (small == 1) {
    if (end - at < kLargeBoxHeader) return false;
    size = GetU64BE(&buffer[at + 8]);
    header = kLargeBoxHeader;
  } else if (small == 0) {
    size = end - at;
  }
  if (size < header || size > end - at) return false;
  body = at + header;
  next = at + static_cast<size_t>(size);
  return true;
}

// The first child of type within [at, end); false when there is none or the children are malformed.
bool FindChild(const std::vector<uint8_t>& buffer, size_t at, size_t end, uint32_t wanted, size_t& body,
               size_t& childEnd) {
  while (at < end) {
    uint32_t type = 0;
    size_t next = 0;
    if (!ChildAt(buffer, at, end, type, body, next)) return false;
    if (type == wanted) {
      childEnd = next;
      return true;
    }
    at = next;
  }
  return false;
}

// Follows a path of boxes from [at, end).
bool FindPath(const std::vector<uint8_t>& buffer, size_t at, size_t end, std::initializer_list<const char*> path,
              size_t& body, size_t& pathEnd) {
  for (const char* name : path) {
    uint32_t wanted = 0;
    for (int i = 0; i < 4; ++i) wanted = wanted << 8 | static_cast<uint8_t>(name[i]);
    if (!FindChild(buffer, at, end, wanted, body, pathEnd)) return false;
    at = body;
    end = pathEnd;
  }
  return true;
}

// An MPEG-4 descriptor's header at `at`: tag, then a size of 1 to 4 bytes of 7 bits each.
bool DescriptorAt(const std::vector<uint8_t>& buffer, size_t at, size_t end, uint8_t& tag, size_t& body, size_t& next) {
  if (at >= end) return false;
  tag = buffer[at++];
  uint32_t size = 0;
  for (int i = 0;; ++i) {
    if (i == 4 || at >= end) return false;
    const uint8_t byte = buffer[at++];
    size = size << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  if (size > end - at) return false;
  body = at;
  next = at + size;
  return true;
}

// The AudioSpecificConfig of an AAC esds body (after its version and flags).
bool ReadAacConfig(const std::vector<uint8_t>& buffer, size_t at, size_t end, std::vector<uint8_t>& config) {
  uint8_t tag = 0;
  size_t body = 0;
  size_t next = 0;
  constexpr size_t kEsFields = 3;        // ES_ID, flags (none set by this writer)
  constexpr size_t kDecoderFields = 13;  // object type, stream type, buffer size, bit rates
  if (!DescriptorAt(buffer, at, end, tag, body, next) || tag != kEsDescriptor || next - body < kEsFields) return false;
  if (buffer[body + 2] != 0) return false;  // dependence, URL or OCR fields: not this writer's
  end = next;
  if (!DescriptorAt(buffer, body + kEsFields, end, tag, body, next) || tag != kDecoderConfigDescriptor ||
      next - body < kDecoderFields || buffer[body] != kObjectTypeAac) {
    return false;
  }
  end = next;
  if (!DescriptorAt(buffer, body + kDecoderFields, end, tag, body, next) || tag != kDecoderSpecificInfo) return false;
  config.assign(buffer.begin() + static_cast<ptrdiff_t>(body), buffer.begin() + static_cast<ptrdiff_t>(next));
  return !config.empty();
}

// A byte source that is a window [begin, end) of another, so that a fragment reads as a file.
class CWindowSource : public IByteSource {
 public:
  CWindowSource(IByteSource& source, uint64_t begin, uint64_t end) : source_(source), begin_(begin), end_(end) {}
  uint32_t Read(uint64_t offset, void* data, size_t size) override {
    if (offset > end_ - begin_ || size > end_ - begin_ - offset) return CMp4ReadBack::kErrorInvalidData;
    return source_.Read(begin_ + offset, data, size);
  }
  uint64_t size() const override { return end_ - begin_; }

 private:
  IByteSource& source_;
  uint64_t begin_;
  uint64_t end_;
};

}  // namespace

CMp4ReadBack::CMp4ReadBack(IByteSource& source) : source_(source), fileSize_(source.size()) {}

EReadBack CMp4ReadBack::Open(uint32_t& error) {
  error = 0;
  for (uint64_t at = 0; at < fileSize_;) {
    uint32_t type = 0;
    uint64_t size = 0;
    if (!TopBoxAt(source_, at, fileSize_, type, size, error)) break;
    if (type == FourCc("moov")) {
      if (size > kMaxMoovBytes) return EReadBack::kNoMovie;
      std::vector<uint8_t> moov(static_cast<size_t>(size));
      if ((error = source_.Read(at, moov.data(), moov.size())) != 0) return EReadBack::kNoMovie;
      EReadBack kind = EReadBack::kNoMovie;
      if (!ReadMoov(moov, kind)) return kind;
      next_ = wholeEnd_ = at + size;
      return EReadBack::kFragments;
    }
    if (type == FourCc("moof") || type == FourCc("mdat")) break;  // media before any moov
    at += size;
  }
  return EReadBack::kNoMovie;
}

bool CMp4ReadBack::ReadMoov(const std::vector<uint8_t>& moov, EReadBack& kind) {
  uint32_t type = 0;
  size_t body = 0;
  size_t end = 0;
  if (!ChildAt(moov, 0, moov.size(), type, body, end)) return false;
  bool fragmented = false;
  for (size_t at = body; at < end;) {
    size_t childBody = 0;
    size_t next = 0;
    if (!ChildAt(moov, at, end, type, childBody, next)) return false;
    if (type == FourCc("mvex")) fragmented = true;
    if (type == FourCc(kStreamMetadataBox)) metadata_.assign(moov.begin() + childBody, moov.begin() + next);
    if (type == FourCc("trak") && !ReadTrack(moov, childBody, next)) {
      kind = EReadBack::kOtherCodecs;
      return false;
    }
    at = next;
  }
  kind = !fragmented ? EReadBack::kFinished : tracks_.empty() ? EReadBack::kOtherCodecs : EReadBack::kFragments;
  return kind == EReadBack::kFragments;
}

bool CMp4ReadBack::ReadTrack(const std::vector<uint8_t>& moov, size_t body, size_t end) {
  if (tracks_.size() == 2) return false;  // this writer writes one track of each kind
  STrack track;
  size_t at = 0;
  size_t boxEnd = 0;
  if (!FindPath(moov, body, end, {"tkhd"}, at, boxEnd) || boxEnd - at < kFullBoxHeader) return false;
  const bool version1 = moov[at] == 1;
  const size_t idAt = at + kFullBoxHeader + (version1 ? 16 : 8);  // after creation and modification times
  if (boxEnd - idAt < 4) return false;
  track.id = GetU32BE(&moov[idAt]);
  if (!FindPath(moov, body, end, {"mdia", "hdlr"}, at, boxEnd) || boxEnd - at < kFullBoxHeader + 8) return false;
  const uint32_t handler = GetU32BE(&moov[at + kFullBoxHeader + 4]);
  track.video = handler == FourCc("vide");
  if (!track.video && handler != FourCc("soun")) return false;
  if (!FindPath(moov, body, end, {"mdia", "minf", "stbl", "stsd"}, at, boxEnd)) return false;
  if (boxEnd - at < kFullBoxHeader + 4 || GetU32BE(&moov[at + kFullBoxHeader]) != 1) return false;
  uint32_t entry = 0;
  size_t entryBody = 0;
  size_t entryEnd = 0;
  if (!ChildAt(moov, at + kFullBoxHeader + 4, boxEnd, entry, entryBody, entryEnd)) return false;
  if (track.video) {
    if (entry != kFourCcAvc || entryEnd - entryBody < kVisualEntryFields) return false;
    if (!FindPath(moov, entryBody + kVisualEntryFields, entryEnd, {"avcC"}, at, boxEnd) || at == boxEnd) return false;
    track.configuration = {kAvcKeyframe, kAvcSequenceHeader, 0, 0, 0};
    track.configuration.insert(track.configuration.end(), moov.begin() + at, moov.begin() + boxEnd);
  } else {
    if (entry != kFourCcAac || entryEnd - entryBody < kAudioEntryFields) return false;
    if (!FindPath(moov, entryBody + kAudioEntryFields, entryEnd, {"esds"}, at, boxEnd) ||
        boxEnd - at < kFullBoxHeader) {
      return false;
    }
    std::vector<uint8_t> config;
    if (!ReadAacConfig(moov, at + kFullBoxHeader, boxEnd, config)) return false;  // MP3 has none
    track.configuration = {kAacHead, kAacSequenceHeader};
    track.configuration.insert(track.configuration.end(), config.begin(), config.end());
  }
  for (const STrack& other : tracks_) {
    if (other.id == track.id || other.video == track.video) return false;
  }
  tracks_.push_back(std::move(track));
  return true;
}

bool CMp4ReadBack::Next(SReadBackTag& tag) {
  const size_t heads = (metadata_.empty() ? 0 : 1) + tracks_.size();
  if (heads_ < heads) {
    // The metadata first, then the configurations, video before audio, as a stream sends them.
    if (!metadata_.empty() && heads_ == 0) {
      tag.type = kTagScript;
      tag.data = metadata_;
    } else {
      const size_t index = heads_ - (metadata_.empty() ? 0 : 1);
      const bool inOrder = tracks_.size() == 1 || tracks_[0].video;
      const STrack& track = tracks_[inOrder ? index : 1 - index];
      tag.type = track.video ? kTagVideo : kTagAudio;
      tag.data = track.configuration;
    }
    tag.timestamp = 0;
    ++heads_;
    return true;
  }
  while (nextSample_ == samples_.size()) {
    if (done_ || !NextFragment()) return false;
  }
  return SampleTag(samples_[nextSample_++], tag);
}

bool CMp4ReadBack::SampleTag(const SSample& sample, SReadBackTag& tag) {
  tag.type = sample.video ? kTagVideo : kTagAudio;
  tag.timestamp = static_cast<uint32_t>(sample.decodeTime);
  if (sample.video) {
    tag.data.assign(5 + sample.size, 0);
    tag.data[0] = sample.sync ? kAvcKeyframe : kAvcInter;
    tag.data[1] = kAvcNalu;
    PutU24BE(&tag.data[2], static_cast<uint32_t>(sample.composition) & 0xFFFFFF);
  } else {
    tag.data.assign(2 + sample.size, 0);
    tag.data[0] = kAacHead;
    tag.data[1] = kAacRaw;
  }
  const size_t head = tag.data.size() - sample.size;
  if (sample.size == 0) return true;
  if ((error_ = source_.Read(sample.offset, &tag.data[head], sample.size)) != 0) {
    done_ = true;
    return false;
  }
  return true;
}

bool CMp4ReadBack::NextFragment() {
  samples_.clear();
  nextSample_ = 0;
  while (!done_) {
    uint32_t type = 0;
    uint64_t size = 0;
    if (next_ >= fileSize_ || !TopBoxAt(source_, next_, fileSize_, type, size, error_)) break;
    if (type != FourCc("moof")) {
      next_ += size;  // mfra, free, an mdat of no fragment
      continue;
    }
    uint32_t mdat = 0;
    uint64_t mdatSize = 0;
    const uint64_t mdatAt = next_ + size;
    if (mdatAt >= fileSize_ || !TopBoxAt(source_, mdatAt, fileSize_, mdat, mdatSize, error_)) break;
    if (mdat != FourCc("mdat")) break;
    const uint64_t begin = next_;
    next_ = mdatAt + mdatSize;
    if (!ReadFragment(begin, next_)) break;
    wholeEnd_ = next_;
    if (!samples_.empty()) return true;
  }
  done_ = true;
  samples_.clear();
  return false;
}

bool CMp4ReadBack::ReadFragment(uint64_t begin, uint64_t end) {
  CWindowSource window(source_, begin, end);
  CFragmentReader reader(window);
  SFragmentRun run;
  while (reader.NextRun(run)) {
    const auto track =
        std::find_if(tracks_.begin(), tracks_.end(), [&](const STrack& t) { return t.id == run.trackId; });
    SFragmentSample sample;
    uint64_t offset = begin + run.dataOffset;
    while (reader.NextSample(sample)) {
      if (track == tracks_.end()) continue;
      const uint32_t head = track->video ? 5 : 2;
      if (samples_.size() == kMaxFragmentSamples || sample.size > kMaxTagBytes - head || sample.decodeTime < 0 ||
          sample.decodeTime > 0xFFFFFFFFll) {
        return false;
      }
      // A composition offset outside SI24 cannot be an FLV tag's.
      if (track->video && (sample.composition < -0x800000 || sample.composition > 0x7FFFFF)) return false;
      samples_.push_back({offset, sample.decodeTime, sample.size, sample.composition, sample.sync, track->video});
      offset += sample.size;
    }
  }
  if (reader.error() != 0) {
    if (reader.error() != CFragmentReader::kErrorInvalidData) error_ = reader.error();
    return false;
  }
  std::stable_sort(samples_.begin(), samples_.end(), [](const SSample& a, const SSample& b) {
    return a.decodeTime != b.decodeTime ? a.decodeTime < b.decodeTime : a.video && !b.video;
  });
  return true;
}

}  // namespace zarn
