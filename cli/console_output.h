// Standard output and error as zarnget writes them: wide text to a console, UTF-8 to files
// and pipes, and a block of live lines at the bottom of a console that is redrawn in place.
//
// Used by the main thread only.
#pragma once

#include "sys/win.h"

#include <string>
#include <vector>

namespace zarnget {

class CConsoleOutput {
 public:
  CConsoleOutput();
  // For tests: an 80-column console that understands VT sequences, whose standard output
  // and error are appended to capture (owned by the caller, outliving this object).
  explicit CConsoleOutput(std::wstring& capture);

  bool stdoutIsConsole() const { return outConsole_; }
  // Columns of the console window, 80 when unknown.
  int Width() const;

  void Out(const std::wstring& text);
  void Err(const std::wstring& text);

  // Writes permanent lines above the live block and replaces the block's lines; block lines
  // are cut to the console width so that none wraps. Console standard output only.
  void Redraw(const std::vector<std::wstring>& permanent, const std::vector<std::wstring>& block);
  // Leaves the block as it stands (it becomes ordinary text), ends its line and forgets it.
  void ReleaseBlock();

 private:
  void Write(HANDLE handle, bool console, const std::wstring& text);
  std::wstring Fit(const std::wstring& line) const;
  void RedrawWithEscapes(const std::vector<std::wstring>& permanent, const std::vector<std::wstring>& block);
  void RedrawWithCursor(const std::vector<std::wstring>& lines);

  HANDLE out_;
  HANDLE err_;
  bool outConsole_ = false;
  bool errConsole_ = false;
  bool escapes_ = false;             // the console understands VT cursor sequences
  size_t blockLines_ = 0;            // lines of the live block on the screen
  std::wstring* capture_ = nullptr;  // tests only
};

}  // namespace zarnget
