#include "flv/timestamp_mapper.h"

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

}  // namespace
}  // namespace zarn
