#include "flv/media_tag.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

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
    SMediaTag tag;
    EXPECT_EQ(ReadMediaTag(c.kind, c.body.data(), static_cast<uint32_t>(c.body.size()), tag), c.complete) << c.name;
    EXPECT_EQ(tag.keyframe, c.keyframe) << c.name;
    EXPECT_EQ(tag.configuration, c.configuration) << c.name;
    EXPECT_EQ(tag.hasComposition, c.hasComposition) << c.name;
    EXPECT_EQ(tag.composition, c.composition) << c.name;
  }
}

TEST(MediaTagTest, AnEmptyBodyIsIncomplete) {
  SMediaTag tag;
  EXPECT_FALSE(ReadMediaTag(EMediaKind::Video, nullptr, 0, tag));
}

}  // namespace
}  // namespace zarn
