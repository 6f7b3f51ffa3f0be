#include "flv/media_tag.h"

#include "base/byte_order.h"

namespace zarn {
namespace {

constexpr uint32_t kFrameTypeKey = 1;
constexpr uint8_t kPacketConfiguration = 0;
constexpr uint8_t kPacketCodedFrames = 1;
constexpr uint8_t kPacketSequenceEnd = 2;

bool ReadVideo(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag.codec = data[0] & 0x0F;
  tag.keyframe = (data[0] >> 4) == kFrameTypeKey;
  tag.headerSize = 1;
  if (tag.codec != kVideoCodecAvc && tag.codec != kVideoCodecHevcLegacy) return true;
  if (size < 2) return false;
  const uint8_t packetType = data[1];
  tag.configuration = packetType == kPacketConfiguration;
  tag.sequenceEnd = packetType == kPacketSequenceEnd;
  if (size < 5) return false;
  tag.headerSize = 5;
  if (packetType == kPacketCodedFrames) {
    int32_t composition = static_cast<int32_t>(GetU24BE(data + 2));
    if (composition & 0x800000) composition -= 0x1000000;
    tag.composition = composition;
    tag.hasComposition = true;
  }
  return true;
}

bool ReadAudio(const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag.codec = data[0] >> 4;
  tag.headerSize = 1;
  if (tag.codec != kAudioCodecAac) return true;
  if (size < 2) return false;
  tag.headerSize = 2;
  tag.configuration = data[1] == kPacketConfiguration;
  return true;
}

}  // namespace

bool ReadMediaTag(EMediaKind kind, const uint8_t* data, uint32_t size, SMediaTag& tag) {
  tag = SMediaTag();
  tag.kind = kind;
  if (size == 0) return false;
  return kind == EMediaKind::Video ? ReadVideo(data, size, tag) : ReadAudio(data, size, tag);
}

}  // namespace zarn
