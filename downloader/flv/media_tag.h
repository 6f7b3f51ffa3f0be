// What an FLV audio or video tag body says about itself, read from its first bytes:
//
//   video (legacy):  frame type(4) codec id(4) | AVC/HEVC: packet type(1) composition(SI24) | data
//   audio (legacy):  sound format(4) rate(2) size(1) type(1) | AAC: packet type(1) | data
//
// The one place that tells keyframes, codec configuration and composition offsets apart, so
// that the FLV writer, the resume logic and other writers agree on them. Portable; never reads
// past `size`.
#pragma once

#include <cstdint>

namespace zarn {

enum class EMediaKind : uint8_t { Audio, Video };

// Legacy FLV codec ids.
constexpr uint32_t kVideoCodecAvc = 7;
constexpr uint32_t kVideoCodecHevcLegacy = 12;  // HEVC without the extended header, as some CDNs send
constexpr uint32_t kAudioCodecMp3 = 2;
constexpr uint32_t kAudioCodecAac = 10;

struct SMediaTag {
  EMediaKind kind = EMediaKind::Audio;
  uint32_t codec = 0;          // the legacy codec id or sound format
  bool keyframe = false;       // a video frame a decoder can start at
  bool configuration = false;  // codec configuration (AVC/HEVC decoder record, AAC AudioSpecificConfig)
  bool sequenceEnd = false;    // AVC/HEVC end of sequence
  int32_t composition = 0;     // presentation minus decode time, ms (AVC/HEVC coded frames)
  bool hasComposition = false;
  uint32_t headerSize = 0;  // bytes before the codec's own data
};

// Reads the tag's header. False when the body is too short for the header its first byte
// announces; `tag` then holds what could be read.
bool ReadMediaTag(EMediaKind kind, const uint8_t* data, uint32_t size, SMediaTag& tag);

}  // namespace zarn
