#include "engine/index_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>

namespace qvl::engine {
namespace {

using Map = std::map<uint64_t, int>;

// The plain walk the cursor must agree with.
uint64_t KeyAt(const Map& map, size_t index) { return std::next(map.begin(), static_cast<long>(index))->first; }

// A host enumerates while the table changes under it: the engine adds the newest identifiers
// at the end, but erasures hit anywhere, also the element the cursor stands on and the last
// one. Every lookup must give what a walk from the start gives.
TEST(IndexCursor, AgreesWithAPlainWalkWhileTheMapChanges) {
  std::mt19937 random(18);
  Map map;
  CIndexCursor<Map> cursor(map);
  uint64_t nextKey = 1;
  size_t index = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned action = random() % 100;
    if (action < 20 || map.empty()) {
      // Mostly the newest key; now and then one that lands in front of the cursor.
      const uint64_t key = action < 3 && nextKey > 1 ? random() % nextKey : nextKey++;
      if (map.emplace(key, 0).second) cursor.onInserted(key);
    } else if (action < 35) {
      auto victim = std::next(map.begin(), static_cast<long>(random() % map.size()));
      if (action < 25 && index < map.size()) victim = std::next(map.begin(), static_cast<long>(index));
      cursor.onErasing(victim->first);
      map.erase(victim);
    } else if (action == 35) {
      map.clear();
      cursor.reset();
    } else {
      // Onward as an enumeration goes, sometimes a jump or a step back.
      index = action < 90 ? index + 1 : action < 95 ? random() % (map.size() + 1) : (index > 0 ? index - 1 : 0);
      if (index >= map.size()) index = 0;
      ASSERT_EQ(cursor.at(index)->first, KeyAt(map, index)) << "step " << step << " index " << index;
    }
  }
}

TEST(IndexCursor, EveryIndexOfAFullEnumerationForwardAndBackward) {
  Map map;
  CIndexCursor<Map> cursor(map);
  for (uint64_t key = 1; key <= 1000; ++key) {
    map.emplace(key * 3, 0);
    cursor.onInserted(key * 3);
  }
  for (size_t i = 0; i < map.size(); ++i) ASSERT_EQ(cursor.at(i)->first, (i + 1) * 3) << i;
  for (size_t i = map.size(); i-- > 0;) ASSERT_EQ(cursor.at(i)->first, (i + 1) * 3) << i;
  // Erasing the last element while the cursor stands on it leaves no dangling position.
  ASSERT_EQ(cursor.at(999)->first, 3000u);
  cursor.onErasing(3000);
  map.erase(3000);
  EXPECT_EQ(cursor.at(997)->first, 2994u);
  EXPECT_EQ(cursor.at(998)->first, 2997u);
}

}  // namespace
}  // namespace qvl::engine
