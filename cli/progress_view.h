// Shows the downloads while they run.
//
//   live    (standard output is a console): one line per download at the bottom of the
//           console, redrawn in place at most every 100 ms; summaries scroll above them.
//   plain   (a file or a pipe): a line per running download every second, nothing redrawn.
//   silent  (-q or --json): only what AddLine is given with toError set.
//
// Used by the main thread only.
#pragma once

#include "console_output.h"
#include "download.h"

#include <string>
#include <vector>

namespace zarnget {

class CProgressView {
 public:
  enum class Mode { kLive, kPlain, kSilent };

  CProgressView(CConsoleOutput& output, Mode mode) : output_(output), mode_(mode) {}

  Mode mode() const { return mode_; }

  // A line that stays: a summary or a notice. toError sends it to standard error (and in
  // silent mode it is the only kind that is shown).
  void AddLine(const std::wstring& line, bool toError = false);

  // Draws when due (or now when force is set).
  void Refresh(const std::vector<SDownload>& downloads, uint64_t nowTick, bool force = false);
  // Milliseconds until Refresh has something to do.
  uint32_t NextDueIn(uint64_t nowTick) const;
  // The last redraw: pending lines are written and the live block is left behind.
  void Close(const std::vector<SDownload>& downloads, uint64_t nowTick);

 private:
  static constexpr uint32_t kLiveIntervalMs = 100;
  static constexpr uint32_t kPlainIntervalMs = 1000;
  static constexpr size_t kMaxWaitingLines = 5;

  std::vector<std::wstring> LiveBlock(const std::vector<SDownload>& downloads, uint64_t nowTick) const;
  void PrintPlain(const std::vector<SDownload>& downloads, uint64_t nowTick);

  CConsoleOutput& output_;
  Mode mode_;
  std::vector<std::wstring> pending_;    // permanent lines not yet written (live mode)
  std::vector<std::wstring> lastBlock_;  // the live block as last drawn
  uint64_t lastDraw_ = 0;
};

}  // namespace zarnget
