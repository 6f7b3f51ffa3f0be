#include "text_format.h"

#include <cmath>
#include <cwchar>

namespace zarnget {

std::wstring FormatBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_wstring(bytes) + L" B";
  static const wchar_t* const kUnits[] = {L"KiB", L"MiB", L"GiB", L"TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // 1572864 bytes start as 1536 KiB and become 1.50 MiB. The unit stops at TiB, so larger sizes
  // just show a larger number.
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  wchar_t text[32];
  // Three significant figures: 1.23, 12.3, 123.
  const wchar_t* format = value < 10 ? L"%.2f %ls" : value < 100 ? L"%.1f %ls" : L"%.0f %ls";
  swprintf(text, 32, format, value, kUnits[unit]);
  return text;
}

std::wstring FormatRate(double bytesPerSecond) {
  // Written as !(x > 0) so that NaN, which fails every comparison, is caught along with zero and
  // negatives.
  if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return L"-";
  return FormatBytes(static_cast<uint64_t>(bytesPerSecond)) + L"/s";
}

std::wstring FormatDuration(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
  // Fractions are dropped, not rounded: 3723.9 gives 1:02:03.
  unsigned long total = static_cast<unsigned long>(seconds);
  unsigned long hours = total / 3600;
  unsigned long minutes = (total / 60) % 60;
  unsigned long secs = total % 60;
  wchar_t text[32];
  if (hours > 0) {
    swprintf(text, 32, L"%lu:%02lu:%02lu", hours, minutes, secs);
  } else {
    swprintf(text, 32, L"%02lu:%02lu", minutes, secs);
  }
  return text;
}

std::wstring FormatMediaTime(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
  unsigned long total = static_cast<unsigned long>(seconds);
  wchar_t text[32];
  if (total >= 3600) {
    swprintf(text, 32, L"%lu:%02lu:%02lu", total / 3600, (total / 60) % 60, total % 60);
  } else {
    swprintf(text, 32, L"%lu:%02lu", total / 60, total % 60);
  }
  return text;
}

double RemainingSeconds(double percentFrom, double percentNow, double secondsBetween) {
  // Less than half a second or a percent of history says little about the pace.
  if (!(secondsBetween >= 0.5) || !(percentNow - percentFrom >= 1) || !std::isfinite(percentNow)) return -1;
  if (percentNow >= 100) return 0;
  return (100 - percentNow) * secondsBetween / (percentNow - percentFrom);
}

std::wstring ProgressBar(double fraction, bool known, unsigned tick, int width) {
  int inner = width > 2 ? width - 2 : 1;
  std::wstring cells(static_cast<size_t>(inner), L' ');
  if (known) {
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    // With width 12 and fraction 0.5, inner is 10 and filled is 5: five "=" and then ">". At 1 the
    // bar is full and the arrow has no cell left.
    int filled = static_cast<int>(fraction * inner);
    for (int i = 0; i < filled; ++i) cells[static_cast<size_t>(i)] = L'=';
    if (filled < inner) cells[static_cast<size_t>(filled)] = L'>';
  } else if (inner >= 3) {
    // Bounces from one end to the other and back.
    int span = inner - 3;
    // With inner 10, span is 7 and period 14, so step 9 puts the marker at 5 on its way back. A
    // span of 0 uses period 1 to avoid a division by zero.
    int period = span > 0 ? 2 * span : 1;
    int step = static_cast<int>(tick % static_cast<unsigned>(period));
    int at = step <= span ? step : period - step;
    cells.replace(static_cast<size_t>(at), 3, L"<=>");
  }
  return L"[" + cells + L"]";
}

std::wstring FitLeft(const std::wstring& text, size_t width) {
  if (text.size() <= width) return text;
  // Three cells or fewer have no room for the dots and any text, so only the tail is kept.
  if (width <= 3) return text.substr(text.size() - width);
  return L"..." + text.substr(text.size() - (width - 3));
}

}  // namespace zarnget
