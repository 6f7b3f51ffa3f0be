/*
 * Formats the status answer from one copy taken by Get, so its figures belong together and the
 * lock is free during formatting.
 */
#include "link/status_board.h"

#include "link/callback_link.h"

#include <cwchar>

namespace zarn {

std::wstring CStatusBoard::Text() {
  const SStatus status = Get();
  wchar_t figures[256];
  std::swprintf(figures, 256, L" /downloadedbytes %llu /progress %.2f /time %.3f /speed %.0f",
                static_cast<unsigned long long>(status.downloadedBytes), status.progress, status.timeSeconds,
                status.speed);
  std::wstring text = L"/state " + status.state + figures;
  // Attempt and error fields are left out when zero, so a reader can't rely on fixed positions.
  if (status.attempt != 0) {
    text += L" /attempt " + std::to_wstring(status.attempt) + L" /attempts " + std::to_wstring(status.attempts);
  }
  if (status.error1 != 0) {
    text += L" /error1 " + std::to_wstring(status.error1) + L" /error2 " + std::to_wstring(status.error2);
  }
  return text + L" /output " + QuoteArgument(status.output);
}

}  // namespace zarn
