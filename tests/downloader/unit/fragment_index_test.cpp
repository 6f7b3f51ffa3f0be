#include "mp4/fragment_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zarn {
namespace {

// Fragment n starts at n * 2 s, its moof at n * 100.
std::vector<uint64_t> Offer(CFragmentIndex& index, uint64_t count) {
  for (uint64_t n = 0; n < count; ++n) index.Add(n * 2000, n * 100);
  std::vector<uint64_t> numbers;
  for (const CFragmentIndex::SEntry& entry : index.entries()) {
    EXPECT_EQ(entry.time, entry.moofOffset * 20);
    numbers.push_back(entry.moofOffset / 100);
  }
  return numbers;
}

TEST(FragmentIndexTest, KeepsEveryPointUntilFullThenEvenlySpreadOnes) {
  struct SCase {
    uint64_t offered;
    std::vector<uint64_t> kept;
  };
  const SCase cases[] = {
      {0, {}}, {4, {0, 1, 2, 3}}, {5, {0, 2, 4}}, {8, {0, 2, 4, 6}}, {9, {0, 4, 8}}, {17, {0, 8, 16}},
  };
  for (const SCase& c : cases) {
    CFragmentIndex index(4);
    EXPECT_EQ(Offer(index, c.offered), c.kept) << c.offered;
  }
}

TEST(FragmentIndexTest, AnyLengthStaysBoundedAndSpansTheWholeRecording) {
  // A keyframe every frame of 60 fps video for 10 h: over 2M fragments.
  const uint64_t offered = 60ull * 3600 * 10;
  CFragmentIndex index;
  const std::vector<uint64_t> kept = Offer(index, offered);
  ASSERT_LE(kept.size(), CFragmentIndex::kMaxEntries);
  ASSERT_GT(kept.size(), CFragmentIndex::kMaxEntries / 2);
  ASSERT_EQ(kept.front(), 0u);
  const uint64_t step = kept[1] - kept[0];
  for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i] - kept[i - 1], step) << i;
  EXPECT_GT(kept.back() + step, offered - 1) << "the last stretch of the recording has its point";
}

TEST(FragmentIndexTest, DropFromTakesBackFragmentsNotInTheFile) {
  CFragmentIndex index(4);
  Offer(index, 6);  // 0 2 4, then 5 left out
  index.DropFrom(400);
  ASSERT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(index.entries().back().moofOffset, 200u);
  index.Add(0, 300);
  EXPECT_EQ(index.entries().back().moofOffset, 300u) << "what comes after the cut is taken as before";
}

}  // namespace
}  // namespace zarn
