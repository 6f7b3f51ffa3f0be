#include "media/media_tag.h"

#include "base/byte_order.h"

namespace zarn {
namespace {

constexpr uint32_t kFrameTypeKey = 1;
constexpr uint8_t kFrameTypeCommand = 5;
constexpr uint8_t kPacketConfiguration = 0;
constexpr uint8_t kPacketCodedFrames = 1;
constexpr uint8_t kPacketSequenceEnd = 2;
constexpr uint8_t kExHeaderBit = 0x80;

// A cursor over the body that never passes its end.
struct SCursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t at;
  bool Has(uint32_t n) const { return size - at >= n; }
};

uint32_t LegacyFourCc(EMediaKind kind, uint32_t codec) {
  if (kind == EMediaKind::Video) {
    return codec == kVideoCodecAvc ? kFourCcAvc : codec == kVideoCodecHevcLegacy ? kFourCcHevc : 0;
  }
  return codec == kAudioCodecAac ? kFourCcAac : codec == kAudioCodecMp3 ? kFourCcMp3 : 0;
}

int32_t GetSI24(const uint8_t* data) {
  int32_t value = static_cast<int32_t>(GetU24BE(data));
  return (value & 0x800000) != 0 ? value - 0x1000000 : value;
}

bool ReadLegacyVideo(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag.codec = data[0] & 0x0F;
  tag.fourcc = LegacyFourCc(EMediaKind::Video, tag.codec);
  tag.headerSize = 1;
  if (tag.codec != kVideoCodecAvc && tag.codec != kVideoCodecHevcLegacy) return true;
  if (size < 2) return false;
  const uint8_t packetType = data[1];
  tag.packetType = packetType;
  tag.configuration = packetType == kPacketConfiguration;
  tag.sequenceEnd = packetType == kPacketSequenceEnd;
  if (size < 5) return false;
  tag.headerSize = 5;
  if (packetType == kPacketCodedFrames) {
    tag.composition = GetSI24(data + 2);
    tag.hasComposition = true;
  }
  return true;
}

bool ReadLegacyAudio(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag.headerSize = 1;
  if (tag.codec != kAudioCodecAac) return true;
  if (size < 2) return false;
  tag.headerSize = 2;
  tag.packetType = data[1];
  tag.configuration = data[1] == kPacketConfiguration;
  return true;
}

// Skips the ModEx prefixes (modifiers such as a nanosecond timestamp offset, which change
// nothing the readers here look at); the packet type after them is the real one.
bool SkipModEx(SCursor& in, uint8_t& packetType) {
  while (packetType == kExModEx) {
    if (!in.Has(1)) return false;
    uint32_t dataSize = in.data[in.at++] + 1u;
    if (dataSize == 256) {
      if (!in.Has(2)) return false;
      dataSize = GetU16BE(in.data + in.at) + 1u;
      in.at += 2;
    }
    if (!in.Has(dataSize + 1)) return false;
    in.at += dataSize;
    packetType = in.data[in.at++] & 0x0F;
  }
  return true;
}

// The common part of extended audio and video tags after the first byte: ModEx prefixes,
// the multitrack header, the FourCC and the first track's id and size. Leaves the cursor at
// the first track's own fields.
bool ReadExtendedHeader(SCursor& in, uint8_t multitrackPacket, SMediaTag& tag) {
  uint8_t packetType = tag.packetType;
  if (!SkipModEx(in, packetType)) return false;
  tag.packetType = packetType;
  if (tag.kind == EMediaKind::Video && packetType != kExMetadata && tag.frameType == kFrameTypeCommand) {
    // A command frame (seek start or end): one byte, no FourCC.
    if (!in.Has(1)) return false;
    ++in.at;
    return true;
  }
  if (packetType == multitrackPacket) {
    if (!in.Has(1)) return false;
    tag.multitrack = true;
    tag.multitrackType = in.data[in.at] >> 4;
    tag.packetType = in.data[in.at++] & 0x0F;
  }
  if (!tag.multitrack || tag.multitrackType != kManyTracksManyCodecs) {
    if (!in.Has(4)) return false;
    tag.fourcc = GetU32BE(in.data + in.at);
    in.at += 4;
  }
  if (!tag.multitrack) return true;
  if (tag.multitrackType == kManyTracksManyCodecs) {
    if (!in.Has(4)) return false;
    tag.fourcc = GetU32BE(in.data + in.at);
    in.at += 4;
  }
  if (!in.Has(1)) return false;
  tag.trackId = in.data[in.at++];
  if (tag.multitrackType != kOneTrack) {
    if (!in.Has(3)) return false;
    tag.dataSize = GetU24BE(in.data + in.at);
    in.at += 3;
  }
  return true;
}

// Sets the flags from the packet type and, for AVC and HEVC coded frames, reads the
// composition offset; dataSize becomes the first track's data after its fields.
bool FinishExtended(SCursor& in, SMediaTag& tag) {
  tag.configuration = tag.packetType == kExSequenceStart ||
                      (tag.kind == EMediaKind::Video && tag.packetType == kExMpeg2TsSequenceStart);
  tag.sequenceEnd = tag.packetType == kExSequenceEnd;
  tag.metadata = tag.kind == EMediaKind::Video && tag.packetType == kExMetadata;
  // A track's declared size counts from here, its own fields included.
  const bool trackSized = tag.multitrack && tag.multitrackType != kOneTrack;
  const uint64_t declaredEnd = uint64_t{in.at} + tag.dataSize;
  const bool trackComplete = !trackSized || declaredEnd <= in.size;
  const uint32_t trackEnd = trackSized && trackComplete ? static_cast<uint32_t>(declaredEnd) : in.size;
  const bool withComposition = tag.kind == EMediaKind::Video && tag.packetType == kExCodedFrames &&
                               (tag.fourcc == kFourCcHevc || tag.fourcc == kFourCcAvc);
  if (withComposition) {
    if (trackEnd - in.at < 3) {
      tag.headerSize = in.at;
      tag.dataSize = 0;
      return false;
    }
    tag.composition = GetSI24(in.data + in.at);
    tag.hasComposition = true;
    in.at += 3;
  }
  tag.headerSize = in.at;
  tag.dataSize = trackEnd - in.at;
  return trackComplete;
}

bool ReadVideo(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  if ((data[0] & kExHeaderBit) == 0) {
    tag.frameType = data[0] >> 4;
    tag.keyframe = tag.frameType == kFrameTypeKey;
    const bool complete = ReadLegacyVideo(data, size, tag);
    tag.dataSize = size - tag.headerSize;
    return complete;
  }
  tag.enhanced = true;
  tag.frameType = (data[0] >> 4) & 0x07;
  tag.packetType = data[0] & 0x0F;
  SCursor in{data, size, 1};
  const bool complete = ReadExtendedHeader(in, kExVideoMultitrack, tag);
  // A Metadata packet is not a frame, whatever its frame-type bits say.
  tag.keyframe = tag.frameType == kFrameTypeKey && tag.packetType != kExMetadata;
  if (!complete) {
    tag.headerSize = in.at;
    tag.dataSize = 0;
    return false;
  }
  if (tag.frameType == kFrameTypeCommand && tag.packetType != kExMetadata) {
    tag.headerSize = in.at;
    tag.dataSize = size - in.at;
    return true;
  }
  return FinishExtended(in, tag);
}

bool ReadAudio(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag.codec = data[0] >> 4;
  if (tag.codec != kAudioCodecExHeader) {
    tag.fourcc = LegacyFourCc(EMediaKind::Audio, tag.codec);
    const bool complete = ReadLegacyAudio(data, size, tag);
    tag.dataSize = size - tag.headerSize;
    return complete;
  }
  tag.enhanced = true;
  tag.packetType = data[0] & 0x0F;
  SCursor in{data, size, 1};
  if (!ReadExtendedHeader(in, kExAudioMultitrack, tag)) {
    tag.headerSize = in.at;
    tag.dataSize = 0;
    return false;
  }
  return FinishExtended(in, tag);
}

}  // namespace

bool ReadMediaTag(EMediaKind kind, const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag = SMediaTag();
  tag.kind = kind;
  if (size == 0) return false;
  return kind == EMediaKind::Video ? ReadVideo(data, size, tag) : ReadAudio(data, size, tag);
}

}  // namespace zarn
