#include "download_text.h"
#include "error_text.h"
#include "text_format.h"

#include "zarnlib.h"

#include <gtest/gtest.h>

namespace zarnget {
namespace {

// Units step by 1024 and scaled sizes show three digits: 12900000 / 1048576 is 12.30, printed as
// 12.3. Times drop the fraction (7.9 gives 00:07), and hours appear only when needed: 3723 is 3600
// + 2 * 60 + 3.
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

// The width of 12 includes the brackets, which leaves 10 cells. Fractions outside 0 to 1 are
// clamped, so -1 draws as 0 and 1.7 as full. With no known fraction the three-cell marker moves
// one cell per step: 10 - 3 = 7 is its last place, and step 8 puts it back at 6.
TEST(TextFormat, ProgressBar) {
  EXPECT_EQ(L"[>         ]", ProgressBar(-1, true, 0, 12));
  EXPECT_EQ(L"[=====>    ]", ProgressBar(0.5, true, 0, 12));
  EXPECT_EQ(L"[==========]", ProgressBar(1.7, true, 0, 12));
  EXPECT_EQ(L"[<=>       ]", ProgressBar(0, false, 0, 12));
  EXPECT_EQ(L"[       <=>]", ProgressBar(0, false, 7, 12));
  EXPECT_EQ(L"[      <=> ]", ProgressBar(0, false, 8, 12)) << "bounces back";
  // The end of the name is kept: three dots and the last 8 characters make 11.
  EXPECT_EQ(L"...name.flv", FitLeft(L"a-very-long-name.flv", 11));
}

// Progress and speed keep their defaults, which the lines treat as not known.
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
  // 14000 - 10000 ticks are 4 seconds. No speed is set, so the rate is the average, 2048 / 4 = 512
  // B/s. The line has to stay at least one column short of the width of 100.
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

  // Waiting hides the numbers and the reconnect note, although their fields are still set.
  d.phase = Phase::kWaiting;
  EXPECT_EQ(L"[3] cam.flv  waiting", LiveLine(d, 14000, 100));
}

TEST(DownloadText, SummaryLines) {
  SDownload d = Running();
  d.endTick = 15000;
  d.phase = Phase::kCompleted;
  // The time runs from startTick to endTick, 5 seconds; the current tick of 99999 has no effect
  // once the download has ended.
  EXPECT_EQ(L"[3] completed  2.00 KiB in 00:05  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  d.phase = Phase::kStopped;
  EXPECT_EQ(L"[3] stopped  2.00 KiB in 00:05  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  d.startedBeforeStop = false;
  EXPECT_EQ(L"[3] stopped before it started  C:\\dl\\cam.flv", SummaryLine(d, 99999));
  // startedBeforeStop is still false here, but a failed download shows its error all the same.
  d.phase = Phase::kFailed;
  d.error1 = HRTMP_E_LAUNCH;
  d.error2 = HRTMP_ENGINE_ERROR_DETAIL;
  EXPECT_EQ(L"[3] failed  error 822/200: the library could not start zarn.exe  C:\\dl\\cam.flv", SummaryLine(d, 0));
}

TEST(ErrorText, LibraryCodesInWords) {
  EXPECT_TRUE(IsEngineFollowUp(HRTMP_E_COMMAND_PIPE, HRTMP_ENGINE_ERROR_DETAIL));
  EXPECT_FALSE(IsEngineFollowUp(HRTMP_E_COMMAND_PIPE, 0));
  EXPECT_FALSE(IsEngineFollowUp(HRTMP_E_DOWNLOADER_EXITED, HRTMP_ENGINE_ERROR_DETAIL));
  EXPECT_EQ(L"zarn.exe ended without reporting how the download went", DescribeFailure(HRTMP_E_DOWNLOADER_EXITED, 0));
  std::wstring pipe = DescribeFailure(HRTMP_E_PIPE_READ, 109);
  EXPECT_EQ(0u, pipe.find(L"reading from the downloader's callback pipe failed (Windows error 109")) << pipe;
  EXPECT_EQ(L"the library could not start zarn.exe", DescribeFailure(HRTMP_E_LAUNCH, HRTMP_ENGINE_ERROR_DETAIL));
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

TEST(ErrorText, DownloaderCodesInWords) {
  const struct {
    uint32_t error1;
    uint32_t error2;
    const wchar_t* start;
  } cases[] = {
      {1006, 1, L"the stream cannot be played (no such stream)"},
      {1003, 10061, L"the TCP connection to the server failed (Windows error 10061"},
      {1007, 0, L"the connection broke while receiving (the server closed the connection)"},
      {1007, 10054, L"the connection broke while receiving (Windows error 10054"},
      {1008, 30, L"the stream stalled: no data (for 30 s)"},
      {1012, 3, L"the server did not answer in time (to play)"},
      {1001, 0, L"the URL is not an rtmp://, rtmps://, rtmpt:// or rtmpts:// URL with host, application and stream"},
      {1029, 407, L"the HTTP proxy refused"},
      {1030, 2, L"the swfverify player file gave no hash"},
      {4242, 7, L"the downloader reported error 4242 (detail 7)"},
  };
  for (const auto& c : cases) {
    std::wstring text = DescribeFailure(c.error1, c.error2);
    EXPECT_EQ(0u, text.find(c.start)) << text;
  }
}

}  // namespace
}  // namespace zarnget
