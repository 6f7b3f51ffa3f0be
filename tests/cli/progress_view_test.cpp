#include "progress_view.h"

#include <gtest/gtest.h>

namespace zarnget {
namespace {

SDownload Running(uint64_t id) {
  SDownload d;
  d.id = id;
  d.output = L"C:\\dl\\cam" + std::to_wstring(id) + L".flv";
  d.phase = Phase::kRunning;
  d.startTick = 1000;
  return d;
}

// What the console receives when Ctrl+C comes in the middle of a live view of two downloads.
TEST(ProgressView, TheCtrlCLineStartsOnALineOfItsOwn) {
  std::wstring screen;
  CConsoleOutput console(screen);
  CProgressView view(console, CProgressView::Mode::kLive);
  std::vector<SDownload> downloads = {Running(1), Running(2)};
  view.Refresh(downloads, 2000, true);
  view.Refresh(downloads, 3000, true);
  ASSERT_NE(std::wstring::npos, screen.find(L"\x1b[2A")) << "redrawn in place before the Ctrl+C";

  const size_t before = screen.size();
  view.AddInterruptLine(L"Stopping every download (Ctrl+C)...");
  view.Refresh(downloads, 4000, true);
  const std::wstring after = screen.substr(before);
  // The terminal's "^C" stands where the cursor was: under the block. Going up from there
  // would write into the block mid-line; the notice comes on a fresh line instead.
  EXPECT_EQ(0u, after.find(L"\r\n\rStopping every download (Ctrl+C)...\x1b[K\n")) << after.substr(0, 60);
  for (const wchar_t* up : {L"\x1b[1A", L"\x1b[2A", L"\x1b[3A"}) {
    EXPECT_EQ(std::wstring::npos, after.find(up)) << "no cursor-up after the Ctrl+C";
  }
  EXPECT_NE(std::wstring::npos, after.find(L"[1] cam1.flv")) << "the block is drawn again below";

  // Later redraws move up over the new block only.
  const size_t drawn = screen.size();
  view.Refresh(downloads, 5000, true);
  EXPECT_EQ(0u, screen.compare(drawn, 5, L"\r\x1b[2A"));
}

}  // namespace
}  // namespace zarnget
