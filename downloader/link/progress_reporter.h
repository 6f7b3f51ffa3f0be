// Progress reports (type 26) to the library at a steady pace: at most one per interval
// (500 ms), from the download thread between reads, plus one final report. Keeps the
// byte count of the previous report to give the speed over the last interval.
#pragma once

#include "link/callback_link.h"

#include <cstdint>
#include <string>

namespace zarn {

struct SProgress {
  uint64_t bytes = 0;          // bytes written to the output
  uint32_t mediaMs = 0;        // media time written
  double durationSeconds = 0;  // from the stream's metadata, 0 when unknown
};

class CProgressReporter {
 public:
  static constexpr uint32_t kIntervalMs = 500;

  explicit CProgressReporter(CCallbackLink& link);

  bool due(ULONGLONG now) const { return now >= nextTick_; }
  // Takes the figures of a report at now: the speed over the interval since the last one.
  // Apart from Send so that the caller can publish the same figures before it waits for
  // the library's answer.
  void Measure(const SProgress& progress, ULONGLONG now);
  // Sends the figures of the last Measure; answerTimeoutMs bounds the wait for the
  // library's answer. Returns the status of the request (CCallbackLink::Request).
  DWORD Send(const SProgress& progress, uint32_t answerTimeoutMs);

  double lastSpeed() const { return lastSpeed_; }
  static double Percent(const SProgress& progress);
  // "/downloadedbytes N /progress P /time T /speed S"
  static std::wstring Format(uint64_t bytes, double percent, double seconds, double speed);

 private:
  CCallbackLink& link_;
  ULONGLONG nextTick_ = 0;
  ULONGLONG lastTick_ = 0;
  uint64_t lastBytes_ = 0;
  double lastSpeed_ = 0;
};

}  // namespace zarn
