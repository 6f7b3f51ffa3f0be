#include "media/media_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zarn {
namespace {

// One legacy body and its expected result; complete is the expected return value, and the other
// fields apply even when it is false.
struct SCase {
  const char* name;
  EMediaKind kind;
  std::vector<uint8_t> body;
  bool complete;
  bool keyframe;
  bool configuration;
  bool hasComposition;
  int32_t composition;
};

TEST(MediaTagTest, ReadsTheHeadersOfLegacyTags) {
  // In video the first byte holds frame type and codec: 0x17 is a key frame (1) of AVC (7). For
  // AVC a packet type follows, 0 for configuration and 1 for a frame, then a signed 24-bit
  // composition offset: 0xFFFFD8 is 16777176 - 16777216 = -40. Audio keeps its codec in the high
  // nibble; AAC (10) has a packet type byte, MP3 (2) has none.
  const SCase cases[] = {
      {"avc configuration", EMediaKind::Video, {0x17, 0, 0, 0, 0, 1}, true, true, true, false, 0},
      {"avc keyframe", EMediaKind::Video, {0x17, 1, 0, 0, 40, 9}, true, true, false, true, 40},
      {"avc inter frame, negative offset",
       EMediaKind::Video,
       {0x27, 1, 0xFF, 0xFF, 0xD8},
       true,
       false,
       false,
       true,
       -40},
      {"hevc without extended header", EMediaKind::Video, {0x1C, 1, 0, 0, 0}, true, true, false, true, 0},
      {"avc cut inside its header", EMediaKind::Video, {0x17, 0, 0}, false, true, true, false, 0},
      {"sorenson keyframe", EMediaKind::Video, {0x12, 0xAA}, true, true, false, false, 0},
      {"aac configuration", EMediaKind::Audio, {0xAF, 0, 0x12, 0x10}, true, false, true, false, 0},
      {"aac frame", EMediaKind::Audio, {0xAF, 1, 0x21}, true, false, false, false, 0},
      {"aac without packet type", EMediaKind::Audio, {0xAF}, false, false, false, false, 0},
      {"mp3", EMediaKind::Audio, {0x2F, 0xFF, 0xFB}, true, false, false, false, 0},
  };
  for (const SCase& c : cases) {
    // A fresh tag for each row keeps a value from the row before from hiding a field that was not
    // set.
    SMediaTag tag;
    EXPECT_EQ(ReadMediaTag(c.kind, c.body.data(), static_cast<uint32_t>(c.body.size()), tag), c.complete) << c.name;
    EXPECT_EQ(tag.keyframe, c.keyframe) << c.name;
    EXPECT_EQ(tag.configuration, c.configuration) << c.name;
    EXPECT_EQ(tag.hasComposition, c.hasComposition) << c.name;
    EXPECT_EQ(tag.composition, c.composition) << c.name;
  }
}

// Extended tags: the first byte, then the FourCC (h = hvc1, a = av01, v = vp09, o = Opus).
#define HVC1 'h', 'v', 'c', '1'
// Each macro expands to four separate list elements, so a FourCC can stand inside a row's braces;
// parentheses around it would turn it into one comma expression.
#define AV01 'a', 'v', '0', '1'
#define VP09 'v', 'p', '0', '9'
#define OPUS 'O', 'p', 'u', 's'
#define FLAC 'f', 'L', 'a', 'C'

// An expected parse of an extended body. A letter missing from flags means that field must be
// false. For multitrack bodies the FourCC and sizes are those of the first track.
struct SExtendedCase {
  const char* name;
  EMediaKind kind;
  std::vector<uint8_t> body;
  bool complete;
  uint32_t fourcc;
  const char* flags;    // k keyframe, c configuration, e sequence end, m metadata, t multitrack
  int32_t composition;  // kNone: none
  uint32_t headerSize;
  uint32_t dataSize;
};
// Zero and negative numbers are real composition offsets, so "none" needs a value that no row
// uses.
constexpr int32_t kNone = -1000;
constexpr EMediaKind kV = EMediaKind::Video;
constexpr EMediaKind kA = EMediaKind::Audio;

// strchr also finds the terminating zero, so flag must be a real letter.
bool Has(const char* flags, char flag) { return std::strchr(flags, flag) != nullptr; }

// Bit 0x80 of the first video byte marks the extended layout, the next three bits are the frame
// type and the low nibble the packet type: 0xA1 is an inter frame (2) with coded frames (1). Audio
// has packet type 1 in 0x91 as well, but no frame type, so its rows never expect k.
TEST(MediaTagTest, ReadsTheHeadersOfExtendedTags) {
  // clang-format off
  const SExtendedCase cases[] = {
      // name, kind, body, complete, fourcc, flags, composition, header size, data size
      {"hevc sequence start", kV, {0x90, HVC1, 1, 2}, true, kFourCcHevc, "kc", kNone, 5, 2},
      {"hevc coded keyframe with composition", kV, {0x91, HVC1, 0, 0, 80, 9}, true, kFourCcHevc, "k", 80, 8, 1},
      {"hevc inter frame, negative composition", kV, {0xA1, HVC1, 0xFF, 0xFF, 0xD8, 9, 9}, true, kFourCcHevc, "", -40, 8, 2},
      {"hevc coded frames X: no composition", kV, {0xA3, HVC1, 0, 0, 80}, true, kFourCcHevc, "", kNone, 5, 3},
      {"av1 keyframe: no composition", kV, {0x91, AV01, 0x12, 0}, true, kFourCcAv1, "k", kNone, 5, 2},
      {"vp9 sequence end", kV, {0x92, VP09}, true, kFourCcVp9, "ke", kNone, 5, 0},
      {"av1 mpeg-2 ts sequence start", kV, {0x95, AV01, 0x80}, true, kFourCcAv1, "kc", kNone, 5, 1},
      {"metadata packet (command frame type)", kV, {0xD4, HVC1, 2, 0, 9, 'c'}, true, kFourCcHevc, "m", kNone, 5, 4},
      {"metadata packet with key frame bits", kV, {0x94, AV01, 2}, true, kFourCcAv1, "m", kNone, 5, 1},
      {"seek command frame: no FourCC", kV, {0xD1, 0}, true, 0, "", kNone, 2, 0},
      {"hevc cut inside its FourCC", kV, {0x91, 'h', 'v'}, false, 0, "k", kNone, 1, 0},
      {"hevc cut inside its composition", kV, {0x91, HVC1, 0}, false, kFourCcHevc, "k", kNone, 5, 0},
      {"one track, keyframe", kV, {0x96, 0x01, HVC1, 3, 0, 0, 40, 7}, true, kFourCcHevc, "kt", 40, 10, 1},
      {"many tracks, sequence start", kV, {0x96, 0x10, AV01, 1, 0, 0, 2, 5, 6, 2, 0, 0, 1, 7}, true, kFourCcAv1, "kct", kNone, 10, 2},
      {"many tracks many codecs, hevc coded frames", kV,
       {0xA6, 0x21, HVC1, 0, 0, 0, 4, 0, 0, 1, 8, AV01, 1, 0, 0, 1, 9}, true, kFourCcHevc, "t", 1, 13, 1},
      {"many tracks, first track longer than the body", kV, {0x96, 0x11, VP09, 0, 0, 0, 9, 1}, false, kFourCcVp9, "kt", kNone, 10, 1},
      {"mod-ex prefix before a keyframe", kV, {0x97, 2, 0, 0, 0, 0x01, HVC1, 0, 0, 5, 1}, true, kFourCcHevc, "k", 5, 13, 1},
      {"mod-ex prefix cut short", kV, {0x97, 9, 0, 0}, false, 0, "k", kNone, 2, 0},
      {"opus sequence start", kA, {0x90, OPUS, 'O', 'p'}, true, kFourCcOpus, "c", kNone, 5, 2},
      {"opus coded frames", kA, {0x91, OPUS, 0xFC}, true, kFourCcOpus, "", kNone, 5, 1},
      {"flac in one audio track", kA, {0x95, 0x00, FLAC, 2, 1, 2}, true, kFourCcFlac, "ct", kNone, 7, 2},
      {"extended audio cut inside its FourCC", kA, {0x91, 'O'}, false, 0, "", kNone, 1, 0},
      {"legacy hevc (codec id 12) keyframe", kV, {0x1C, 1, 0, 0, 40, 7}, true, kFourCcHevc, "k", 40, 5, 1},
      {"legacy aac configuration", kA, {0xAF, 0, 0x12, 0x10}, true, kFourCcAac, "c", kNone, 2, 2},
  };
  // clang-format on
  for (const SExtendedCase& c : cases) {
    SMediaTag tag;
    EXPECT_EQ(ReadMediaTag(c.kind, c.body.data(), static_cast<uint32_t>(c.body.size()), tag), c.complete) << c.name;
    // Legacy tags get a FourCC too: codec id 12 must give the HEVC one. It stays 0 where the body
    // ends too early or, as in the seek command, carries none.
    EXPECT_EQ(tag.fourcc, c.fourcc) << c.name;
    // Metadata overrides the frame bits: 0x94 has those of a key frame, but its row expects only
    // m.
    EXPECT_EQ(tag.keyframe, Has(c.flags, 'k')) << c.name;
    EXPECT_EQ(tag.configuration, Has(c.flags, 'c')) << c.name;
    EXPECT_EQ(tag.sequenceEnd, Has(c.flags, 'e')) << c.name;
    EXPECT_EQ(tag.metadata, Has(c.flags, 'm')) << c.name;
    // In multitrack bodies the second byte holds the track layout in its high nibble and the real
    // packet type in its low one, so 0x10 means many tracks with a sequence start and must set c
    // as well.
    EXPECT_EQ(tag.multitrack, Has(c.flags, 't')) << c.name;
    EXPECT_EQ(tag.hasComposition, c.composition != kNone) << c.name;
    // Without a composition offset the field's value is left open; only hasComposition counts.
    if (c.composition != kNone) {
      EXPECT_EQ(tag.composition, c.composition) << c.name;
    }
    // The header reaches to the first payload byte. For one HEVC track that is 1 + 1 + 4 + 1 + 3 =
    // 10: first byte, track byte, FourCC, track id, composition. In the mod-ex row the size byte 2
    // stands for three bytes, giving 1 + 1 + 3 + 1 + 4 + 3 = 13.
    EXPECT_EQ(tag.headerSize, c.headerSize) << c.name;
    // A track's stated size includes its composition offset, so 4 leaves 4 - 3 = 1. A track
    // claiming 9 bytes with one left reports 1 and is incomplete.
    EXPECT_EQ(tag.dataSize, c.dataSize) << c.name;
    // Holds for cut bodies too, so headerSize and dataSize never point past the input.
    EXPECT_LE(tag.headerSize + tag.dataSize, c.body.size()) << c.name;
  }
}

TEST(MediaTagTest, TheFileGivesExtendedCodecsTheirFourCcValue) {
  const uint8_t hevc[] = {0x91, HVC1, 0, 0, 0};
  const uint8_t opus[] = {0x91, OPUS};
  const uint8_t avc[] = {0x17, 1, 0, 0, 0};
  // One tag serves all three reads on purpose: each call must replace what the last one left, or
  // the AVC tag would still show the Opus FourCC.
  SMediaTag tag;
  ReadMediaTag(EMediaKind::Video, hevc, sizeof hevc, tag);
  // The FourCC is read as a big-endian number: 'h', 'v', 'c', '1' are 68, 76, 63 and 31 in hex.
  EXPECT_EQ(MetadataCodecId(tag), 0x68766331u);
  EXPECT_EQ(tag.codec, 0u);  // the low nibble is the packet type, not a codec id
  ReadMediaTag(EMediaKind::Audio, opus, sizeof opus, tag);
  EXPECT_EQ(MetadataCodecId(tag), 0x4F707573u);
  ReadMediaTag(EMediaKind::Video, avc, sizeof avc, tag);
  EXPECT_EQ(MetadataCodecId(tag), kVideoCodecAvc);
}

TEST(MediaTagTest, AnEmptyBodyIsIncomplete) {
  SMediaTag tag;
  // The size has to be tested before the first byte is read, as the pointer is null.
  EXPECT_FALSE(ReadMediaTag(EMediaKind::Video, nullptr, 0, tag));
}

}  // namespace
}  // namespace zarn
