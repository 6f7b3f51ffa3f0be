// Which broken attempts of a download are tried again, how often, and how long to wait first:
//
//   attempt ends -> IsRetryable? -> TakeAttempt (none left: the download ends with this
//   outcome) -> wait DelayMs (1, 2, 4, 8, 16 s ... capped) -> the next attempt; media
//   flowing again -> Restore (the full count, and the delays start over at 1 s)
//
// Pure: no clock, no system calls. Owned and used by the download thread.
#pragma once

#include "base/outcome.h"

#include <cstdint>

namespace zarn {

struct SReconnectSettings {
  static constexpr uint32_t kDefaultAttempts = 5;
  static constexpr uint32_t kMaxAttempts = 100;
  static constexpr uint32_t kDefaultMaxDelaySeconds = 30;

  uint32_t attempts = kDefaultAttempts;  // reconnects per download; 0: never
  uint32_t maxDelayMs = kDefaultMaxDelaySeconds * 1000;
};

class CReconnectPolicy {
 public:
  explicit CReconnectPolicy(const SReconnectSettings& settings) : settings_(settings) {}

  // Whether an attempt that ended so is worth another. A failure before the stream first
  // played (firstAttempt and not reachedPlay) is retried only when the network failed
  // (timed out, unreachable, reset): a refused connection, an unknown host, a wrong
  // application or stream fail at once. Later attempts retry a refusal too: a server that
  // played is coming back.
  static bool IsRetryable(const SOutcome& outcome, bool firstAttempt, bool reachedPlay);

  // Takes the next reconnect; false when none is left.
  bool TakeAttempt();
  // The reconnect being made, from 1; 0 before the first.
  uint32_t attempt() const { return used_; }
  uint32_t attempts() const { return settings_.attempts; }
  // The wait before the current reconnect.
  uint32_t DelayMs() const;
  // A reconnect delivered media again: the count and the delays start over.
  void Restore() { used_ = 0; }

 private:
  SReconnectSettings settings_;
  uint32_t used_ = 0;
};

}  // namespace zarn
