#include "media/timestamp_mapper.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

TEST(TimestampMapper, RebasesAndKeepsGoingForward) {
  struct SCase {
    const char* name;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
  };
  const SCase cases[] = {
      {"rebased to 0", {5000, 5040, 5023, 5080}, {0, 40, 23, 80}},
      {"32-bit wrap continues", {0xFFFFFFF0u, 0xFFFFFFFFu, 0x10, 0x30}, {0, 15, 32, 64}},
      {"small step back kept", {100, 1000, 400}, {0, 900, 300}},
      {"publisher restart", {0, 40, 5000, 5040, 0, 40}, {0, 40, 5000, 5040, 5041, 5081}},
      {"clock jump ahead", {0, 40, 40 + 3600 * 1000, 80 + 3600 * 1000}, {0, 40, 41, 81}},
      {"before the first is clamped", {40, 0, 80}, {0, 0, 40}},
  };
  for (const SCase& c : cases) {
    CTimestampMapper mapper;
    std::vector<uint32_t> out;
    for (uint32_t t : c.in) out.push_back(mapper.Map(t));
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(TimestampMapper, RestartsAfterTheLatestPresentationTime) {
  CTimestampMapper mapper;
  mapper.Map(0);
  const uint32_t last = mapper.Map(4000);
  mapper.NotePresentation(last, 120);  // a reordered frame shown at 4120
  EXPECT_EQ(mapper.Map(0), 4121u);
  EXPECT_EQ(mapper.latest(), 4121u);
  EXPECT_EQ(mapper.discontinuities(), 1u);
}

// A live stream joined again after a long break: the jump of its clock is the time it was
// away, up to what the download allows; a larger one is still a rebased clock.
TEST(TimestampMapper, KeepsTheGapOfAStreamThatWasAway) {
  struct SCase {
    const char* name;
    uint32_t allowedMs;
    uint32_t next;  // after 0 and 40
    uint32_t out;
  };
  const SCase cases[] = {
      {"90 s away, allowed", 90 * 1000, 40 + 90 * 1000, 40 + 90 * 1000},
      {"90 s away, not allowed", 0, 40 + 90 * 1000, 41},
      {"an hour's jump after 90 s away", 90 * 1000, 40 + 3600 * 1000, 41},
  };
  for (const SCase& c : cases) {
    CTimestampMapper mapper;
    mapper.Map(0);
    mapper.Map(40);
    if (c.allowedMs != 0) mapper.AllowForwardGap(c.allowedMs);
    EXPECT_EQ(mapper.Map(c.next), c.out) << c.name;
    EXPECT_EQ(mapper.Map(c.next + 40), c.out + 40) << c.name << ": the allowance is used once";
  }
  CTimestampMapper once;
  once.Map(0);
  once.AllowForwardGap(90 * 1000);
  once.Map(40);
  EXPECT_EQ(once.Map(40 + 90 * 1000), 41u) << "only the next step";
}

// The media ends one frame after the last frame's timestamp, as players count it.
TEST(TimestampMapper, EndsOneFrameAfterTheLastFrame) {
  CTimestampMapper mapper;
  EXPECT_EQ(mapper.end(), 0u);
  for (uint32_t t = 0; t <= 9984; ++t) {  // video every 40 ms, audio every 23 ms
    if (t % 40 == 0) mapper.NoteFrame(1, mapper.Map(t));
    if (t % 23 == 0) mapper.NoteFrame(0, mapper.Map(t));
  }
  EXPECT_EQ(mapper.latest(), 9982u);
  EXPECT_EQ(mapper.end(), 10005u) << "audio ends last: 9982 + 23";
}

}  // namespace
}  // namespace zarn
