#include "app/reconnect_policy.h"

namespace zarn {
namespace {

constexpr uint32_t kFirstDelayMs = 1000;
// Socket errors that say the network failed rather than the server said no.
constexpr uint32_t kConnectionReset = 10054;     // WSAECONNRESET
constexpr uint32_t kConnectionAborted = 10053;   // WSAECONNABORTED
constexpr uint32_t kTimedOut = 10060;            // WSAETIMEDOUT
constexpr uint32_t kRefused = 10061;             // WSAECONNREFUSED
constexpr uint32_t kNetworkUnreachable = 10051;  // WSAENETUNREACH
constexpr uint32_t kHostUnreachable = 10065;     // WSAEHOSTUNREACH

bool IsNetworkError(uint32_t code) {
  return code == kConnectionReset || code == kConnectionAborted || code == kTimedOut || code == kRefused ||
         code == kNetworkUnreachable || code == kHostUnreachable;
}

}  // namespace

bool CReconnectPolicy::IsRetryable(const SOutcome& outcome, bool firstAttempt, bool reachedPlay) {
  if (outcome.end != EEnd::kFailed) return false;
  if (firstAttempt && !reachedPlay) {
    switch (outcome.error1) {
      case kFailConnect:
        // A refusal says nothing listens there: fail at once, as curl and ffmpeg do.
        return outcome.error2 != kRefused && IsNetworkError(outcome.error2);
      case kFailConnectionLost:
        return IsNetworkError(outcome.error2);
      case kFailHandshake:
        return outcome.error2 == kHandshakeTimeout || IsNetworkError(outcome.error2);
      default:
        return false;
    }
  }
  switch (outcome.error1) {
    case kFailResolve:
    case kFailConnect:
    case kFailHandshake:
    case kFailConnectionLost:
    case kFailStalled:
    case kFailServerTimeout:
    case kFailTlsRecord:
      return true;
    default:
      return false;  // rejections, output and protocol errors, and anything new
  }
}

bool CReconnectPolicy::TakeAttempt() {
  if (used_ >= settings_.attempts) return false;
  ++used_;
  return true;
}

uint32_t CReconnectPolicy::DelayMs() const {
  if (used_ == 0) return 0;
  // The cap on doublings keeps the shift within range however high the count goes. With used_ at
  // 6, 1000 << 5 gives 32000 ms, which a limit of 30000 cuts to 30000.
  const uint32_t doublings = used_ - 1 < 20 ? used_ - 1 : 20;
  const uint64_t delay = static_cast<uint64_t>(kFirstDelayMs) << doublings;
  return delay > settings_.maxDelayMs ? settings_.maxDelayMs : static_cast<uint32_t>(delay);
}

}  // namespace zarn
