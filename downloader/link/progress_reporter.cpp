/*
 * Turns byte and media counts into progress requests on the callback link. Measure must run before
 * Send, which reads the speed it stored; Send itself changes no figures, so a failed request
 * leaves the pacing as it was.
 */
#include "link/progress_reporter.h"

#include "ipc/frame.h"

#include <cwchar>

namespace zarn {

CProgressReporter::CProgressReporter(CCallbackLink& link) : link_(link), lastTick_(::GetTickCount64()) {
  nextTick_ = lastTick_ + kIntervalMs;
}

double CProgressReporter::Percent(const SProgress& progress) {
  if (!(progress.durationSeconds > 0)) return 0;
  // Milliseconds / 10 / seconds is a percentage: 30000 ms of 120 s gives 25.
  const double percent = progress.mediaMs / 10.0 / progress.durationSeconds;
  return percent > 100 ? 100 : percent;
}

std::wstring CProgressReporter::Format(uint64_t bytes, double percent, double seconds, double speed) {
  wchar_t text[160];
  std::swprintf(text, 160, L"/downloadedbytes %llu /progress %.2f /time %.3f /speed %.0f",
                static_cast<unsigned long long>(bytes), percent, seconds, speed);
  return text;
}

void CProgressReporter::Measure(const SProgress& progress, ULONGLONG now) {
  // With no time elapsed the previous speed stays, which avoids a division by zero.
  const ULONGLONG elapsed = now > lastTick_ ? now - lastTick_ : 0;
  if (elapsed > 0) {
    // A count that went down gives 0 instead of wrapping around; 20000 new bytes in 500 ms give
    // 40000 per second.
    const uint64_t delta = progress.bytes >= lastBytes_ ? progress.bytes - lastBytes_ : 0;
    lastSpeed_ = static_cast<double>(delta) * 1000.0 / static_cast<double>(elapsed);
  }
  lastTick_ = now;
  lastBytes_ = progress.bytes;
  nextTick_ = now + kIntervalMs;
}

DWORD CProgressReporter::Send(const SProgress& progress, uint32_t answerTimeoutMs) {
  return link_.Request(qvl::ipc::REQ_TYPE_PROGRESS,
                       Format(progress.bytes, Percent(progress), progress.mediaMs / 1000.0, lastSpeed_),
                       answerTimeoutMs);
}

}  // namespace zarn
