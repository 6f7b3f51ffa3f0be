// What an FLV audio or video tag body says about itself, read from its first bytes:
//
//   video (legacy):   frame type(4) codec id(4) | AVC/HEVC: packet type(1) composition(SI24) | data
//   video (extended): 1 frame type(3) packet type(4) | [ModEx prefixes] | FourCC(4) | hvc1/avc1
//                     CodedFrames: composition(SI24) | data
//     frame type 5 (command) outside Metadata: command(1), no FourCC
//     packet type Multitrack: multitrack type(4) packet type(4) | [FourCC, unless many codecs] |
//                     per track: [FourCC, many codecs only] track id(1) [size(UI24), many tracks] | data
//   audio (legacy):   sound format(4) rate(2) size(1) type(1) | AAC: packet type(1) | data
//   audio (extended): sound format 9(4) packet type(4) | [ModEx prefixes] | FourCC(4) | data
//     (Multitrack as for video)
//   ModEx prefix:     size-1(UI8; 255: then size-1 as UI16) | data | mod-ex type(4) packet type(4)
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
constexpr uint32_t kAudioCodecExHeader = 9;  // the sound format of an extended audio tag
constexpr uint32_t kAudioCodecAac = 10;

// FourCCs as the 32-bit big-endian numbers the extended tags carry.
constexpr uint32_t FourCc(const char (&text)[5]) {
  return uint32_t{static_cast<uint8_t>(text[0])} << 24 | uint32_t{static_cast<uint8_t>(text[1])} << 16 |
         uint32_t{static_cast<uint8_t>(text[2])} << 8 | uint32_t{static_cast<uint8_t>(text[3])};
}
constexpr uint32_t kFourCcAvc = FourCc("avc1");
constexpr uint32_t kFourCcHevc = FourCc("hvc1");
constexpr uint32_t kFourCcAv1 = FourCc("av01");
constexpr uint32_t kFourCcVp9 = FourCc("vp09");
constexpr uint32_t kFourCcOpus = FourCc("Opus");
constexpr uint32_t kFourCcFlac = FourCc("fLaC");
constexpr uint32_t kFourCcAc3 = FourCc("ac-3");
constexpr uint32_t kFourCcEac3 = FourCc("ec-3");
constexpr uint32_t kFourCcMp3 = FourCc(".mp3");
constexpr uint32_t kFourCcAac = FourCc("mp4a");

// Packet types of extended tags (video; audio shares 0 to 2 and Multitrack differs).
enum EExPacket : uint8_t {
  kExSequenceStart = 0,
  kExCodedFrames = 1,
  kExSequenceEnd = 2,
  kExCodedFramesX = 3,  // video: coded frames without the composition field
  kExMetadata = 4,      // video: AMF colour information; audio: multichannel configuration
  kExMpeg2TsSequenceStart = 5,
  kExVideoMultitrack = 6,
  kExModEx = 7,
  kExAudioMultitrack = 5,
};

// Multitrack layouts.
enum EMultitrack : uint8_t { kOneTrack = 0, kManyTracks = 1, kManyTracksManyCodecs = 2 };

struct SMediaTag {
  EMediaKind kind = EMediaKind::Audio;
  uint32_t codec = 0;          // the legacy codec id or sound format (0 for extended video)
  bool keyframe = false;       // a video frame a decoder can start at
  bool configuration = false;  // codec configuration (decoder record, AudioSpecificConfig, sequence start)
  bool sequenceEnd = false;    // end of sequence
  int32_t composition = 0;     // presentation minus decode time, ms (AVC/HEVC coded frames)
  bool hasComposition = false;
  uint32_t headerSize = 0;  // bytes before the codec's own data (of the first track)

  // Extended tags.
  bool enhanced = false;    // the extended header (video bit 0x80, audio sound format 9)
  uint32_t fourcc = 0;      // the codec: the tag's FourCC, or that of a known legacy codec id
  uint8_t frameType = 0;    // video frame type (1 key, 2 inter, 3 disposable, 4 generated, 5 command)
  uint8_t packetType = 0;   // the packet type (extended numbering for extended tags; legacy AVC/AAC otherwise)
  bool metadata = false;    // video Metadata packet (colour information), kept as it comes
  bool multitrack = false;  // several tracks or a track id: kept as it comes, first track described
  uint8_t multitrackType = 0;
  uint8_t trackId = 0;    // the first track's id (0 when not multitrack)
  uint32_t dataSize = 0;  // bytes of the first track's data from headerSize
};

// Reads the tag's header. False when the body is too short for the header its first byte
// announces; `tag` then holds what could be read.
bool ReadMediaTag(EMediaKind kind, const uint8_t* data, uint32_t size, SMediaTag& tag);

// The number a file's onMetaData gives the codec: the legacy codec id, or for extended tags
// the FourCC's value.
inline uint32_t MetadataCodecId(const SMediaTag& tag) { return tag.enhanced ? tag.fourcc : tag.codec; }

}  // namespace zarn
