#include "progress_view.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace zarnget {
namespace {

// A terminal behind a console that keeps its own idea of the cursor, as Wine's does: what
// the console is given moves both, but a carriage return where the console believes the
// cursor is in the first column is not passed on, and what the terminal echoes by itself
// (the "^C" of Ctrl+C) moves only the terminal's cursor.
class CTerminal {
 public:
  void Console(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i];
      if (c == L'\r') {
        if (consoleColumn_ != 0) column_ = 0;
        consoleColumn_ = 0;
      } else if (c == L'\n') {
        ++row_;
        column_ = consoleColumn_ = 0;
      } else if (c == L'\x1b' && i + 1 < text.size() && text[i + 1] == L'[') {
        size_t end = i + 2;
        int count = 0;
        while (end < text.size() && iswdigit(text[end])) count = count * 10 + (text[end++] - L'0');
        if (end < text.size() && text[end] == L'A') row_ -= std::min<size_t>(row_, count ? count : 1);
        if (end < text.size() && text[end] == L'K') Row().resize(std::min(Row().size(), column_));
        i = end;
      } else {
        Put(c);
        ++consoleColumn_;
      }
    }
  }
  void Echo(const std::wstring& text) {
    for (wchar_t c : text) Put(c);
  }
  const std::vector<std::wstring>& rows() const { return rows_; }
  size_t row() const { return row_; }
  size_t column() const { return column_; }

 private:
  std::wstring& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  void Put(wchar_t c) {
    std::wstring& row = Row();
    if (row.size() <= column_) row.resize(column_ + 1, L' ');
    row[column_++] = c;
  }
  std::vector<std::wstring> rows_;
  size_t row_ = 0;
  size_t column_ = 0;
  size_t consoleColumn_ = 0;
};

SDownload Running(uint64_t id) {
  SDownload d;
  d.id = id;
  d.output = L"C:\\dl\\cam" + std::to_wstring(id) + L".flv";
  d.phase = Phase::kRunning;
  d.startTick = 1000;
  return d;
}

// Ctrl+C in the middle of a live view of two downloads, the last of which then ends.
TEST(ProgressView, TheCtrlCLineIsCleanOnTheTerminal) {
  std::wstring written;
  CConsoleOutput console(written);
  CProgressView view(console, CProgressView::Mode::kLive);
  CTerminal terminal;
  auto show = [&] {
    terminal.Console(written);
    written.clear();
  };
  std::vector<SDownload> downloads = {Running(1), Running(2)};
  view.Refresh(downloads, 2000, true);
  view.Refresh(downloads, 3000, true);
  show();
  terminal.Echo(L"^C");
  view.AddLine(L"Stopping every download (Ctrl+C)...");
  view.Refresh(downloads, 4000, true);
  downloads[0].phase = Phase::kStopped;
  view.AddLine(L"[1] stopped");
  view.Refresh(downloads, 5000, true);
  downloads[1].phase = Phase::kStopped;
  view.AddLine(L"[2] stopped");
  view.Close(downloads, 6000);
  show();

  std::vector<std::wstring> rows;
  for (const std::wstring& row : terminal.rows()) rows.push_back(row.substr(0, row.find_last_not_of(L' ') + 1));
  const std::vector<std::wstring> expected = {L"Stopping every download (Ctrl+C)...", L"[1] stopped", L"[2] stopped"};
  EXPECT_EQ(expected, rows);
  EXPECT_EQ(3u, terminal.row()) << "the prompt comes on a line of its own";
  EXPECT_EQ(0u, terminal.column());
}

}  // namespace
}  // namespace zarnget
