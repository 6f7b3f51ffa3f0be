/*
 * Decides when and what to draw for the running downloads. In live mode AddLine parks permanent
 * lines in pending_, and the next Redraw writes them together with the block built by LiveBlock;
 * in plain mode text goes straight out. lastDraw_ sets the pace for both, with 0 meaning that a
 * draw is due at once. Close must come last in live mode, or parked lines would be lost.
 */
#include "progress_view.h"

#include "download_text.h"

#include <utility>

namespace zarnget {

void CProgressView::AddLine(const std::wstring& line, bool toError) {
  if (toError) {
    // Keep the live block below the message: flush it through the block first.
    if (mode_ == Mode::kLive && output_.stdoutIsConsole()) {
      // Redrawing with an empty block writes the older pending lines ahead of the error.
      // lastBlock_ is then cleared so that the next Refresh does not take an unchanged block for
      // one still on screen.
      output_.Redraw(pending_, {});
      pending_.clear();
      output_.ReleaseBlock();
      lastBlock_.clear();
      lastDraw_ = 0;
    }
    output_.Err(line + L"\n");
    return;
  }
  if (mode_ == Mode::kSilent) return;
  if (mode_ == Mode::kLive) {
    pending_.push_back(line);
    lastDraw_ = 0;  // show it with the next refresh
  } else {
    output_.Out(line + L"\n");
  }
}

uint32_t CProgressView::NextDueIn(uint64_t nowTick) const {
  if (mode_ == Mode::kSilent) return 1000;
  uint32_t interval = mode_ == Mode::kLive ? kLiveIntervalMs : kPlainIntervalMs;
  if (lastDraw_ == 0) return 0;
  // In live mode, a draw at 5000 is due again at 5100, so a call at 5030 returns 70.
  uint64_t due = lastDraw_ + interval;
  return due > nowTick ? static_cast<uint32_t>(due - nowTick) : 0;
}

void CProgressView::Refresh(const std::vector<SDownload>& downloads, uint64_t nowTick, bool force) {
  if (mode_ == Mode::kSilent) return;
  if (!force && NextDueIn(nowTick) > 0) return;
  // A tick of 0 is stored as 1, because 0 would mean due at once. The time moves on even when the
  // unchanged block is skipped below, so the next comparison waits a full interval.
  lastDraw_ = nowTick ? nowTick : 1;
  if (mode_ == Mode::kLive) {
    std::vector<std::wstring> block = LiveBlock(downloads, nowTick);
    // Nothing new: spare the console (and a slow terminal behind it) the same text again.
    if (!force && pending_.empty() && block == lastBlock_) return;
    output_.Redraw(pending_, block);
    pending_.clear();
    lastBlock_ = std::move(block);
  } else {
    PrintPlain(downloads, nowTick);
  }
}

void CProgressView::Close(const std::vector<SDownload>& downloads, uint64_t nowTick) {
  if (mode_ != Mode::kLive) return;
  output_.Redraw(pending_, LiveBlock(downloads, nowTick));
  pending_.clear();
  output_.ReleaseBlock();
}

std::vector<std::wstring> CProgressView::LiveBlock(const std::vector<SDownload>& downloads, uint64_t nowTick) const {
  std::vector<std::wstring> lines;
  int width = output_.Width();
  size_t waiting = 0;
  for (const SDownload& d : downloads) {
    if (d.reported || d.final()) continue;
    // The count goes on past the limit while the lines stop: with 8 waiting, 5 are listed and the
    // last line says 3 more. Other phases never reach the increment.
    if (d.phase == Phase::kWaiting && ++waiting > kMaxWaitingLines) continue;
    lines.push_back(LiveLine(d, nowTick, width));
  }
  if (waiting > kMaxWaitingLines) {
    lines.push_back(L"    ... and " + std::to_wstring(waiting - kMaxWaitingLines) + L" more waiting");
  }
  return lines;
}

void CProgressView::PrintPlain(const std::vector<SDownload>& downloads, uint64_t nowTick) {
  std::wstring text;
  for (const SDownload& d : downloads) {
    if (d.phase == Phase::kRunning && !d.reported) text += PlainLine(d, nowTick) + L"\n";
  }
  output_.Out(text);
}

}  // namespace zarnget
