#include "app/reconnect_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

TEST(ReconnectPolicy, WaitsDoublingUpToTheLongestDelayThenGivesUp) {
  SReconnectSettings settings;
  settings.attempts = 7;
  settings.maxDelayMs = 30000;
  CReconnectPolicy policy(settings);
  std::vector<uint32_t> delays;
  while (policy.TakeAttempt()) delays.push_back(policy.DelayMs());
  // Doubling from 1000 would make the sixth wait 32000, so it is cut to 30000 and the seventh
  // stays there. The eighth TakeAttempt() returns false and ends the loop.
  EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // The refused eighth call must not raise the count.
  EXPECT_EQ(policy.attempt(), 7u);

  policy.Restore();  // media came back: all attempts again, from the shortest wait
  ASSERT_TRUE(policy.TakeAttempt());
  EXPECT_EQ(policy.attempt(), 1u);
  EXPECT_EQ(policy.DelayMs(), 1000u);
}

TEST(ReconnectPolicy, NoAttemptsMeansNoReconnect) {
  SReconnectSettings settings;
  settings.attempts = 0;
  CReconnectPolicy policy(settings);
  EXPECT_FALSE(policy.TakeAttempt());
}

// A cap of 500 lies below the usual first wait of 1000, so it has to apply before any doubling.
// The number of attempts keeps its default, which must be at least 1 here.
TEST(ReconnectPolicy, ShortLongestDelayCapsTheFirstWaitToo) {
  SReconnectSettings settings;
  settings.maxDelayMs = 500;
  CReconnectPolicy policy(settings);
  ASSERT_TRUE(policy.TakeAttempt());
  EXPECT_EQ(policy.DelayMs(), 500u);
}

TEST(ReconnectPolicy, RetriesBreaksNotRejections) {
  struct SCase {
    const char* name;
    SOutcome outcome;
    bool first;   // the download's first attempt
    bool played;  // it reached playing
    bool retry;
  };
  const SCase cases[] = {
      {"connection reset while receiving", SOutcome::Failed(kFailConnectionLost, 10054), true, true, true},
      {"server closed while receiving", SOutcome::Failed(kFailConnectionLost, 0), true, true, true},
      {"stall", SOutcome::Failed(kFailStalled, 30), true, true, true},
      {"refused on the first attempt", SOutcome::Failed(kFailConnect, 10061), true, false, false},
      {"refused on a later attempt", SOutcome::Failed(kFailConnect, 10061), false, false, true},
      {"unreachable on the first attempt", SOutcome::Failed(kFailConnect, 10065), true, false, true},
      {"connect timed out on the first attempt", SOutcome::Failed(kFailConnect, 10060), true, false, true},
      {"handshake timed out on the first attempt", SOutcome::Failed(kFailHandshake, kHandshakeTimeout), true, false,
       true},
      {"server closed before playing on the first attempt", SOutcome::Failed(kFailConnectionLost, 0), true, false,
       false},
      {"no answer on the first attempt", SOutcome::Failed(kFailServerTimeout, kStepConnect), true, false, false},
      {"host not found on the first attempt", SOutcome::Failed(kFailResolve, 11001), true, false, false},
      {"handshake closed on a later attempt", SOutcome::Failed(kFailHandshake, kHandshakeClosed), false, false, true},
      {"no answer on a later attempt", SOutcome::Failed(kFailServerTimeout, kStepPlay), false, false, true},
      {"TLS record that does not decrypt before playing", SOutcome::Failed(kFailTlsRecord, 0x80090330), true, false,
       false},
      {"TLS record that does not decrypt while receiving", SOutcome::Failed(kFailTlsRecord, 0x80090330), true, true,
       true},
      {"wrong application", SOutcome::Failed(kFailRejected, kRejectError), false, false, false},
      {"stream not found", SOutcome::Failed(kFailPlay, kPlayStreamNotFound), false, false, false},
      {"bad URL", SOutcome::Failed(kFailBadUrl, 0), true, false, false},
      {"disk full", SOutcome::Failed(kFailOutputWrite, 112), true, true, false},
      {"protocol broken", SOutcome::Failed(kFailProtocol, kProtocolBadChunk), true, true, false},
      {"an unknown failure", SOutcome::Failed(1099, 1), false, true, false},
      {"completed", SOutcome::Completed(), true, true, false},
      {"stopped", SOutcome::Stopped(), true, true, false},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(CReconnectPolicy::IsRetryable(c.outcome, c.first, c.played), c.retry) << c.name;
  }
}

}  // namespace
}  // namespace zarn
