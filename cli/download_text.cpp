#include "download_text.h"

#include "error_text.h"
#include "text_format.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace zarnget {
namespace {

constexpr int kBarWidth = 22;
constexpr int kMinBarWidth = 8;
// The cells of the name that a narrower bar keeps free.
constexpr size_t kMinNameCells = 16;

// Id 0 marks a download the library refused to register, so it gets a dash in place of a number.
std::wstring Tag(const SDownload& d) { return d.id ? L"[" + std::to_wstring(d.id) + L"] " : L"[-] "; }

// The downloader reports a percentage when it knows the stream's duration, 0 otherwise.
bool KnownPercent(const SDownload& d, double& percent) {
  percent = d.progress;
  if (percent > 100) percent = 100;
  return d.progress > 0;
}

// A reported speed wins; without one the average since the start stands in. 3,000,000 bytes after
// 2 s give 1,500,000 per second, while the first half second gives 0, because so short a divisor
// would make the figure jump.
double Speed(const SDownload& d, uint64_t nowTick) {
  if (d.speed > 0) return d.speed;
  double seconds = ElapsedSeconds(d, nowTick);
  return seconds > 0.5 ? static_cast<double>(d.downloadedBytes) / seconds : 0;
}

std::wstring Percent(double percent, const wchar_t* format) {
  wchar_t text[16];
  swprintf(text, 16, format, percent);
  return text;
}

// "  reconnecting (2/5)" while the downloader waits for or makes a reconnect.
std::wstring Reconnecting(const SDownload& d) {
  if (d.reconnectAttempt == 0 || d.final()) return std::wstring();
  return L"  reconnecting (" + std::to_wstring(d.reconnectAttempt) + L"/" + std::to_wstring(d.reconnectAttempts) + L")";
}

// "  ETA 00:07" where the percentage is known and has moved since the first report; "  media
// 4:05" where it is not (a live stream), the seconds of media the file holds.
std::wstring Outlook(const SDownload& d, uint64_t nowTick) {
  double percent = 0;
  if (KnownPercent(d, percent)) {
    if (d.firstProgressTick == 0 || nowTick <= d.firstProgressTick) return std::wstring();
    double left =
        RemainingSeconds(d.firstProgress, percent, static_cast<double>(nowTick - d.firstProgressTick) / 1000.0);
    return left >= 0 ? L"  ETA " + FormatDuration(left) : std::wstring();
  }
  return d.elapsedTime > 0 ? L"  media " + FormatMediaTime(d.elapsedTime) : std::wstring();
}

}  // namespace

std::wstring ShownUrl(const std::wstring& url) {
  std::wstring shown;
  size_t at = 0;
  while (at < url.size()) {
    const size_t end = url.find_first_of(L" \t\r\n", at);
    const std::wstring word = url.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    std::wstring name = word.substr(0, 6);
    for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
    shown += at > 0 && name == L"proxy=" ? L"proxy=***" : word;
    if (end == std::wstring::npos) break;
    shown += url[end];
    at = end + 1;
  }
  return shown;
}

std::wstring DisplayName(const SDownload& d) {
  const std::wstring& path = d.output.empty() ? d.job.output : d.output;
  if (path.empty()) return d.job.shownUrl;
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Ticks are milliseconds: start 1000 and end 13500 give 12.5. An end before the start gives 0,
// since the unsigned subtraction would otherwise wrap to a huge number.
double ElapsedSeconds(const SDownload& d, uint64_t nowTick) {
  if (d.startTick == 0) return 0;
  uint64_t end = d.endTick ? d.endTick : nowTick;
  return end > d.startTick ? static_cast<double>(end - d.startTick) / 1000.0 : 0;
}

std::wstring LiveLine(const SDownload& d, uint64_t nowTick, int width) {
  if (d.phase == Phase::kWaiting) return Tag(d) + DisplayName(d) + L"  waiting";
  double percent = 0;
  bool known = KnownPercent(d, percent);
  const std::wstring tag = Tag(d);
  const std::wstring name = DisplayName(d);
  const std::wstring numbers = L" " + (known ? Percent(percent, L"%3.0f%%") : std::wstring(L"  ?%")) + L"  " +
                               FormatBytes(d.downloadedBytes) + L"  " + FormatRate(Speed(d, nowTick)) + L"  " +
                               FormatDuration(ElapsedSeconds(d, nowTick)) + Outlook(d, nowTick) + Reconnecting(d);
  // On a narrow console the bar gives way first, so that the name and the numbers stay whole.
  const int fixed = static_cast<int>(tag.size() + 2 + numbers.size());
  const int wanted = static_cast<int>(std::min<size_t>(name.size(), kMinNameCells)) + kBarWidth;
  const int bar = std::max(kMinBarWidth, kBarWidth - std::max(0, fixed + wanted - (width - 1)));
  int room = width - 1 - fixed - bar;
  if (room < 8) room = 8;
  return tag + FitLeft(name, static_cast<size_t>(room)) + L"  " +
         ProgressBar(percent / 100.0, known, static_cast<unsigned>(nowTick / 200), bar) + numbers;
}

std::wstring PlainLine(const SDownload& d, uint64_t nowTick) {
  double percent = 0;
  std::wstring line = Tag(d);
  if (KnownPercent(d, percent)) line += Percent(percent, L"%.1f%%") + L"  ";
  return line + FormatBytes(d.downloadedBytes) + L"  " + FormatRate(Speed(d, nowTick)) + L"  " +
         FormatDuration(ElapsedSeconds(d, nowTick)) + Outlook(d, nowTick) + L"  " + DisplayName(d) + Reconnecting(d);
}

std::wstring ContinuingLine(const SDownload& d, uint32_t seconds) {
  return Tag(d) + L"continuing " + DisplayName(d) + L" from " + FormatMediaTime(seconds);
}

std::wstring StartingAnewLine(const SDownload& d, bool keptAside) {
  if (!d.outputExisted) return Tag(d) + L"no " + DisplayName(d) + L" to continue: downloading from the start";
  if (!keptAside) return Tag(d) + L"cannot continue " + DisplayName(d) + L": downloading from the start";
  return Tag(d) + L"cannot continue " + DisplayName(d) +
         L" (the downloader continues only what a download with -c left of a recorded stream): kept as " + d.keptAs +
         L", downloading from the start";
}

std::wstring SummaryLine(const SDownload& d, uint64_t nowTick) {
  const std::wstring path = d.output.empty() ? d.job.output : d.output;
  std::wstring amount = FormatBytes(d.downloadedBytes) + L" in " + FormatDuration(ElapsedSeconds(d, nowTick));
  switch (d.phase) {
    case Phase::kCompleted:
      return Tag(d) + L"completed  " + amount + L"  " + path;
    case Phase::kStopped:
      if (!d.startedBeforeStop) return Tag(d) + L"stopped before it started  " + path;
      return Tag(d) + L"stopped  " + amount + L"  " + path;
    case Phase::kFailed:
      if (d.id == 0) {
        return Tag(d) + L"failed  the library refused it: " + DescribeStatus(d.registerStatus) + L"  " + d.job.shownUrl;
      }
      if (d.vanished) return Tag(d) + L"failed  the library dropped it without a final notification  " + path;
      return Tag(d) + L"failed  error " + std::to_wstring(d.error1) + L"/" + std::to_wstring(d.error2) + L": " +
             DescribeFailure(d.error1, d.error2) + L"  " + path;
    default:
      return Tag(d) + L"running  " + amount + L"  " + path;
  }
}

}  // namespace zarnget
