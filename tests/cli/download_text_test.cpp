#include "download_text.h"
#include "error_text.h"
#include "text_format.h"

#include "zarnlib.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace zarnget {
namespace {

// Stands in for the library's hrtmp_getFailureText: knows 1003 and 822, and records the pair.
uint32_t askedError2 = 0;
int32_t __cdecl FakeFailureText(uint32_t error1, uint32_t error2, wchar_t* buffer, uint32_t* capacity) {
  askedError2 = error2;
  const wchar_t* text = error1 == 1003  ? L"The TCP connection failed (Windows error 10061 WSAECONNREFUSED)."
                        : error1 == 822 ? L"The downloader zarn.exe could not be started."
                                        : nullptr;
  if (text == nullptr) return HRTMP_E_NOT_FOUND;
  if (wcslen(text) >= *capacity) return HRTMP_E_BUFFER_TOO_SMALL;
  wcscpy(buffer, text);
  return HRTMP_OK;
}

TEST(TextFormat, SizesRatesAndTimes) {
  EXPECT_EQ(L"0 B", FormatBytes(0));
  EXPECT_EQ(L"1023 B", FormatBytes(1023));
  EXPECT_EQ(L"1.50 KiB", FormatBytes(1536));
  EXPECT_EQ(L"12.3 MiB", FormatBytes(12900000));
  EXPECT_EQ(L"5.00 GiB", FormatBytes(5ull << 30));
  EXPECT_EQ(L"-", FormatRate(0));
  EXPECT_EQ(L"2.00 KiB/s", FormatRate(2048));
  EXPECT_EQ(L"00:07", FormatDuration(7.9));
  EXPECT_EQ(L"12:34", FormatDuration(754));
  EXPECT_EQ(L"1:02:03", FormatDuration(3723));
}

TEST(TextFormat, MediaTimesAndTimeLeft) {
  EXPECT_EQ(L"0:00", FormatMediaTime(-3));
  EXPECT_EQ(L"0:07", FormatMediaTime(7.9));
  EXPECT_EQ(L"4:05", FormatMediaTime(245));
  EXPECT_EQ(L"1:02:03", FormatMediaTime(3723));
  const struct {
    double from, now, seconds, left;
  } cases[] = {
      {0, 25, 10, 30},     // a quarter in 10 s: three quarters in 30 s
      {50, 75, 10, 10},    // continued from half: the pace counts from there
      {10, 100, 9, 0},     // done
      {40, 40, 10, -1},    // no move yet
      {10, 10.5, 10, -1},  // too little to tell
      {10, 20, 0.4, -1},   // too soon to tell
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.left, RemainingSeconds(c.from, c.now, c.seconds)) << c.from << " " << c.now << " " << c.seconds;
  }
}

TEST(TextFormat, ProgressBar) {
  EXPECT_EQ(L"[>         ]", ProgressBar(-1, true, 0, 12));
  EXPECT_EQ(L"[=====>    ]", ProgressBar(0.5, true, 0, 12));
  EXPECT_EQ(L"[==========]", ProgressBar(1.7, true, 0, 12));
  EXPECT_EQ(L"[<=>       ]", ProgressBar(0, false, 0, 12));
  EXPECT_EQ(L"[       <=>]", ProgressBar(0, false, 7, 12));
  EXPECT_EQ(L"[      <=> ]", ProgressBar(0, false, 8, 12)) << "bounces back";
  EXPECT_EQ(L"...name.flv", FitLeft(L"a-very-long-name.flv", 11));
}

SDownload Running() {
  SDownload d;
  d.id = 3;
  d.job.url = L"rtmp://h/live/cam";
  d.output = L"C:\\dl\\cam.flv";
  d.phase = Phase::kRunning;
  d.downloadedBytes = 2048;
  d.startTick = 10000;
  return d;
}

TEST(DownloadText, LinesShowWhatIsKnown) {
  SDownload d = Running();
  std::wstring live = LiveLine(d, 14000, 100);
  EXPECT_EQ(0u, live.find(L"[3] cam.flv  [")) << live;
  EXPECT_NE(std::wstring::npos, live.find(L"<=>")) << "no percent known: " << live;
  EXPECT_NE(std::wstring::npos, live.find(L"  ?%  2.00 KiB  512 B/s  00:04")) << live;
  EXPECT_LE(live.size(), 99u);

  d.progress = 42.4f;
  d.speed = 4096;
  std::wstring plain = PlainLine(d, 14000);
  EXPECT_EQ(L"[3] 42.4%  2.00 KiB  4.00 KiB/s  00:04  cam.flv", plain);

  d.reconnectAttempt = 2;
  d.reconnectAttempts = 5;
  EXPECT_EQ(L"[3] 42.4%  2.00 KiB  4.00 KiB/s  00:04  cam.flv  reconnecting (2/5)", PlainLine(d, 14000));
  live = LiveLine(d, 14000, 100);
  EXPECT_NE(std::wstring::npos, live.find(L"00:04  reconnecting (2/5)")) << live;
  EXPECT_LE(live.size(), 99u);

  d.phase = Phase::kWaiting;
  EXPECT_EQ(L"[3] cam.flv  waiting", LiveLine(d, 14000, 100));
}

TEST(DownloadText, RecordedStreamsShowTimeLeftLiveOnesTheirMediaTime) {
  SDownload d = Running();
  d.elapsedTime = 245.5f;
  EXPECT_EQ(L"[3] 2.00 KiB  512 B/s  00:04  media 4:05  cam.flv", PlainLine(d, 14000));
  EXPECT_NE(std::wstring::npos, LiveLine(d, 14000, 100).find(L"00:04  media 4:05")) << LiveLine(d, 14000, 100);

  d.progress = 60;
  d.firstProgress = 20;
  d.firstProgressTick = 12000;  // 40 % in 2 s: 40 % more take 2 s
  EXPECT_EQ(L"[3] 60.0%  2.00 KiB  512 B/s  00:04  ETA 00:02  cam.flv", PlainLine(d, 14000));
  std::wstring live = LiveLine(d, 14000, 100);
  EXPECT_NE(std::wstring::npos, live.find(L" 60%  2.00 KiB  512 B/s  00:04  ETA 00:02")) << live;
  EXPECT_LE(live.size(), 99u);
  // On Wine's 80 columns the bar narrows: the name and the time left stay whole.
  live = LiveLine(d, 14000, 80);
  EXPECT_EQ(0u, live.find(L"[3] cam.flv  [")) << live;
  EXPECT_NE(std::wstring::npos, live.find(L"  ETA 00:02")) << live;
  EXPECT_LE(live.size(), 79u) << live;
  d.firstProgressTick = 14000;  // the first percentage has only just come
  EXPECT_EQ(L"[3] 60.0%  2.00 KiB  512 B/s  00:04  cam.flv", PlainLine(d, 14000));
}

TEST(DownloadText, WhatContinueDid) {
  SDownload d = Running();
  EXPECT_EQ(L"[3] continuing cam.flv from 4:05", ContinuingLine(d, 245));
  EXPECT_EQ(L"[3] no cam.flv to continue: downloading from the start", StartingAnewLine(d, false));
  d.outputExisted = true;
  d.keptAs = L"C:\\dl\\cam.partial.flv";
  EXPECT_EQ(
      L"[3] cannot continue cam.flv (the downloader continues only what a download with -c left of a recorded stream): "
      L"kept as "
      L"C:\\dl\\cam.partial.flv, downloading from the start",
      StartingAnewLine(d, true));
  EXPECT_EQ(L"[3] cannot continue cam.flv: downloading from the start", StartingAnewLine(d, false));
}

TEST(DownloadText, SummaryLines) {
  SDownload d = Running();
  d.endTick = 15000;
  d.phase = Phase::kCompleted;
  EXPECT_EQ(L"[3] completed  2.00 KiB in 00:05  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  d.phase = Phase::kStopped;
  EXPECT_EQ(L"[3] stopped  2.00 KiB in 00:05  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  d.startedBeforeStop = false;
  EXPECT_EQ(L"[3] stopped before it started  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  d.phase = Phase::kFailed;
  d.error1 = HRTMP_E_LAUNCH;
  d.error2 = HRTMP_ENGINE_ERROR_DETAIL;
  UseFailureText(FakeFailureText);
  EXPECT_EQ(L"[3] failed  error 822/200: the downloader zarn.exe could not be started  C:\\dl\\cam.flv",
            SummaryLine(d, 0));
  UseFailureText(nullptr);
}

// zarnget takes the library's sentence as a clause of its line; the library's follow-up
// detail (200) is not asked about; without the library or its words the numbers stand.
TEST(ErrorText, FailuresInTheLibrarysWords) {
  UseFailureText(FakeFailureText);
  EXPECT_EQ(L"the TCP connection failed (Windows error 10061 WSAECONNREFUSED)", DescribeFailure(1003, 10061));
  EXPECT_EQ(10061u, askedError2);
  EXPECT_EQ(L"the downloader zarn.exe could not be started",
            DescribeFailure(HRTMP_E_LAUNCH, HRTMP_ENGINE_ERROR_DETAIL));
  EXPECT_EQ(0u, askedError2);
  EXPECT_EQ(L"the downloader reported error 4242 (detail 7)", DescribeFailure(4242, 7));
  UseFailureText(nullptr);
  EXPECT_EQ(L"the downloader reported error 1003 (detail 10061)", DescribeFailure(1003, 10061));
  EXPECT_EQ(L"the downloader reported error 1021", DescribeFailure(1021, 0));
}

TEST(ErrorText, LibraryCodesInWords) {
  EXPECT_TRUE(IsEngineFollowUp(HRTMP_E_COMMAND_PIPE, HRTMP_ENGINE_ERROR_DETAIL));
  EXPECT_FALSE(IsEngineFollowUp(HRTMP_E_COMMAND_PIPE, 0));
  EXPECT_FALSE(IsEngineFollowUp(HRTMP_E_DOWNLOADER_EXITED, HRTMP_ENGINE_ERROR_DETAIL));
  // The registrations the library refuses at once have their words too.
  for (int32_t status : {HRTMP_E_INVALID_ARG, HRTMP_E_BAD_FORMAT, HRTMP_E_BAD_OPTION}) {
    EXPECT_NE(L"unknown status", DescribeStatus(status)) << status;
  }
}

// A proxy's login is never shown; the URL and the other options are, as given.
TEST(DownloadText, ShownUrlHidesTheProxyOption) {
  EXPECT_EQ(L"rtmp://h/a/s live=live proxy=*** timeout=3",
            ShownUrl(L"rtmp://h/a/s live=live PROXY=http://u:secret@p:3128 timeout=3"));
  EXPECT_EQ(L"rtmp://h/a/s", ShownUrl(L"rtmp://h/a/s"));
  EXPECT_EQ(L"rtmp://h/proxy=x/s", ShownUrl(L"rtmp://h/proxy=x/s"));
}

}  // namespace
}  // namespace zarnget
