#include "console_output.h"

namespace zarnget {
namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
  }
  return bytes;
}

}  // namespace

CConsoleOutput::CConsoleOutput() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)), err_(::GetStdHandle(STD_ERROR_HANDLE)) {
  outConsole_ = IsConsole(out_);
  errConsole_ = IsConsole(err_);
  if (outConsole_) {
    DWORD mode = 0;
    ::GetConsoleMode(out_, &mode);
    escapes_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               ::SetConsoleMode(out_, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

CConsoleOutput::CConsoleOutput(std::wstring& capture)
    : out_(nullptr), err_(nullptr), outConsole_(true), errConsole_(true), escapes_(true), capture_(&capture) {}

int CConsoleOutput::Width() const {
  if (capture_) return 80;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!outConsole_ || !::GetConsoleScreenBufferInfo(out_, &info)) return 80;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width >= 20 ? width : 80;
}

void CConsoleOutput::Write(HANDLE handle, bool console, const std::wstring& text) {
  if (capture_) {
    *capture_ += text;
    return;
  }
  if (text.empty() || !handle || handle == INVALID_HANDLE_VALUE) return;
  if (console) {
    DWORD written = 0;
    ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  std::string bytes = ToUtf8(text);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0) {
      return;  // a closed pipe: nobody reads any more
    }
    done += written;
  }
}

void CConsoleOutput::Out(const std::wstring& text) { Write(out_, outConsole_, text); }
void CConsoleOutput::Err(const std::wstring& text) { Write(err_, errConsole_, text); }

void CConsoleOutput::ReleaseBlock() {
  // With VT sequences the cursor rests at the end of the block's last line.
  if (escapes_ && blockLines_ > 0) Out(L"\n");
  blockLines_ = 0;
}

std::wstring CConsoleOutput::Fit(const std::wstring& line) const {
  // Room at the end for the terminal's "^C", which must not wrap.
  size_t width = static_cast<size_t>(Width() - 3);
  return line.size() <= width ? line : line.substr(0, width);
}

void CConsoleOutput::Redraw(const std::vector<std::wstring>& permanent, const std::vector<std::wstring>& block) {
  // Permanent lines are written whole: a line that wraps stays above the block.
  std::vector<std::wstring> fitted;
  for (const std::wstring& line : block) fitted.push_back(Fit(line));
  if (escapes_) {
    RedrawWithEscapes(permanent, fitted);
  } else {
    std::vector<std::wstring> lines = permanent;
    lines.insert(lines.end(), fitted.begin(), fitted.end());
    RedrawWithCursor(lines);
  }
  blockLines_ = block.size();
}

// The cursor rests at the end of the block's last line, as curl's and wget's progress line
// does, never at the start of the line below: a terminal echoes the "^C" of Ctrl+C where the
// cursor stands, behind the console's back, and a console that believes its cursor is in the
// first column drops a carriage return it takes for a no-op. So every redraw begins with a
// carriage return that moves the cursor for real, then goes up to the block's first line.
void CConsoleOutput::RedrawWithEscapes(const std::vector<std::wstring>& permanent,
                                       const std::vector<std::wstring>& block) {
  std::wstring text = L"\r";
  if (blockLines_ > 1) text += L"\x1b[" + std::to_wstring(blockLines_ - 1) + L"A";
  for (const std::wstring& line : permanent) text += line + L"\x1b[K\n";
  for (size_t i = 0; i < block.size(); ++i) {
    text += block[i] + L"\x1b[K";
    if (i + 1 < block.size()) text += L"\n";
  }
  // Lines the old block had more are cleared, and the cursor goes back to where it rests.
  const size_t written = permanent.size() + block.size();
  const size_t extra = blockLines_ > written ? blockLines_ - written : 0;
  if (extra > 0) {
    for (size_t i = 0; i < extra; ++i) text += block.empty() ? L"\x1b[K\n" : L"\n\x1b[K";
    text += L"\x1b[" + std::to_wstring(extra) + L"A";
    if (!block.empty()) text += block.back() + L"\x1b[K";
  }
  Out(text);
}

// Consoles without VT sequences: the same moves through the screen buffer's cursor.
void CConsoleOutput::RedrawWithCursor(const std::vector<std::wstring>& lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
  SHORT top = static_cast<SHORT>(info.dwCursorPosition.Y - static_cast<SHORT>(blockLines_));
  if (top < 0) top = 0;
  ::SetConsoleCursorPosition(out_, COORD{0, top});
  size_t width = static_cast<size_t>(Width() - 1);
  std::wstring text;
  for (const std::wstring& line : lines) {
    text += line + std::wstring(line.size() < width ? width - line.size() : 0, L' ') + L"\n";
  }
  size_t extra = blockLines_ > lines.size() ? blockLines_ - lines.size() : 0;
  for (size_t i = 0; i < extra; ++i) text += std::wstring(width, L' ') + L"\n";
  Out(text);
  if (extra > 0 && ::GetConsoleScreenBufferInfo(out_, &info)) {
    ::SetConsoleCursorPosition(out_, COORD{0, static_cast<SHORT>(info.dwCursorPosition.Y - static_cast<SHORT>(extra))});
  }
}

}  // namespace zarnget
