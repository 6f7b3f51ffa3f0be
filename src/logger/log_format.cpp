#include "logger/log_format.h"

#include "logger/log_level.h"
#include "sys/win.h"

namespace qvl::logger {
namespace {

// Appends value in decimal, zero-padded to at least width characters the way printf's
// "%0<width>li" pads it (a minus sign counts towards the width). Written out by hand
// because the writer formats every line of the log and swprintf dominated its time.
void AppendPadded(long value, int width, std::wstring& out) {
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  wchar_t digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    out += L'-';
    --width;
  }
  for (int pad = width - count; pad > 0; --pad) out += L'0';
  while (count > 0) out += digits[--count];
}

// "hh:mm:ss:mmm", as "%02i:%02i:%02i:%03i" prints the local time of day.
void AppendTime(uint64_t time, std::wstring& out) {
  FILETIME stamp = {};
  stamp.dwLowDateTime = static_cast<DWORD>(time);
  stamp.dwHighDateTime = static_cast<DWORD>(time >> 32);
  SYSTEMTIME parts = {};
  ::FileTimeToSystemTime(&stamp, &parts);
  AppendPadded(parts.wHour, 2, out);
  out += L':';
  AppendPadded(parts.wMinute, 2, out);
  out += L':';
  AppendPadded(parts.wSecond, 2, out);
  out += L':';
  AppendPadded(parts.wMilliseconds, 3, out);
}

}  // namespace

std::wstring FormatTime(uint64_t time) {
  std::wstring text;
  AppendTime(time, text);
  return text;
}

void FormatLine(const SLogLine& line, std::wstring& out) {
  out += L'[';
  AppendTime(line.time, out);
  out += L"] [";
  out += LevelName(line.level);
  out += L"] [";
  AppendPadded(static_cast<long>(line.processId), 4, out);
  out += L"] [";
  AppendPadded(static_cast<long>(line.threadId), 4, out);
  out += L"] [";
  out += line.tag;
  out += L"] ";
  out += line.text;
}

}  // namespace qvl::logger
