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

void CConsoleOutput::BreakBlock() {
  if (blockLines_ == 0) return;
  Out(L"\r\n");
  blockLines_ = 0;
}

std::wstring CConsoleOutput::Fit(const std::wstring& line) const {
  size_t width = static_cast<size_t>(Width() - 1);
  return line.size() <= width ? line : line.substr(0, width);
}

void CConsoleOutput::Redraw(const std::vector<std::wstring>& permanent, const std::vector<std::wstring>& block) {
  // Permanent lines are written whole: a line that wraps stays above the block.
  std::vector<std::wstring> lines = permanent;
  for (const std::wstring& line : block) lines.push_back(Fit(line));
  if (escapes_) {
    RedrawWithEscapes(lines);
  } else {
    RedrawWithCursor(lines);
  }
  blockLines_ = block.size();
}

// Up to the block's first line, each line followed by "erase to end of line", then blank
// lines for what the old block had more, and back up over those.
void CConsoleOutput::RedrawWithEscapes(const std::vector<std::wstring>& lines) {
  std::wstring text = L"\r";
  if (blockLines_ > 0) text += L"\x1b[" + std::to_wstring(blockLines_) + L"A";
  for (const std::wstring& line : lines) text += line + L"\x1b[K\n";
  size_t extra = blockLines_ > lines.size() ? blockLines_ - lines.size() : 0;
  for (size_t i = 0; i < extra; ++i) text += L"\x1b[K\n";
  if (extra > 0) text += L"\x1b[" + std::to_wstring(extra) + L"A";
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
