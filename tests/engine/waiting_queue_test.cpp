// The start order of waiting downloads.
#include "engine/waiting_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace qvl::enginetest {
namespace {

using qvl::engine::DownloadInfo;
using qvl::engine::NextWaiting;

constexpr int64_t kDays25 = int64_t{25} * 24 * 3600 * 1000;  // past 2^31 ms, where a 32-bit clock wraps

// Each pair is {identifier, createdAt}. operator[] default-constructs the record, so every other
// field keeps its default, and a repeated identifier would overwrite the earlier time.
std::map<uint64_t, DownloadInfo> Downloads(std::initializer_list<std::pair<uint64_t, int64_t>> createdAt) {
  std::map<uint64_t, DownloadInfo> downloads;
  for (const auto& [id, at] : createdAt) downloads[id].createdAt = at;
  return downloads;
}

// An expected 0 means that nothing may start, so no record here uses 0 as its identifier. In the
// same-tick case 1, 2 and 3 share tick 40 and 3 wins, while 4 loses with tick 41: the identifier
// only breaks ties. Across 2^31, a time cut to signed 32 bits would turn 2147483653 into
// -2147483643, and 2 would wrongly look older than 1.
TEST(WaitingQueue, OldestFirstSameTickHighestIdentifierAndNothingFromTheFuture) {
  struct Case {
    const char* what;
    std::map<uint64_t, DownloadInfo> downloads;
    int64_t now;
    uint64_t next;
  } cases[] = {
      {"empty", {}, 100, 0},
      {"oldest first", Downloads({{1, 50}, {2, 40}, {3, 60}}), 100, 2},
      {"same tick: highest identifier", Downloads({{1, 40}, {2, 40}, {3, 40}, {4, 41}}), 100, 3},
      {"registered after now", Downloads({{1, 101}}), 100, 0},
      {"across 2^31 ms", Downloads({{1, (int64_t{1} << 31) - 5}, {2, (int64_t{1} << 31) + 5}}), (int64_t{1} << 31) + 10,
       1},
      {"after 25 days", Downloads({{1, kDays25 + 1}, {2, kDays25 + 2}}), kDays25 + 3, 1},
      {"across 2^32 ms", Downloads({{1, (int64_t{1} << 32) - 1}, {2, int64_t{1} << 32}}), (int64_t{1} << 32) + 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(NextWaiting(c.downloads, c.now), c.next) << c.what;
}

TEST(WaitingQueue, StartedRecordsAreSkipped) {
  auto downloads = Downloads({{1, 10}, {2, 20}});
  downloads[1].started = true;
  EXPECT_EQ(NextWaiting(downloads, 30), 2u);
  downloads[2].started = true;
  EXPECT_EQ(NextWaiting(downloads, 30), 0u);
}

}  // namespace
}  // namespace qvl::enginetest
