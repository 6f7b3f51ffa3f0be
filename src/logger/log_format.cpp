#include "logger/log_format.h"

#include "logger/log_level.h"
#include "sys/win.h"

#include <cwchar>

namespace qvl::logger {

std::wstring FormatTime(uint64_t time) {
  FILETIME stamp = {};
  stamp.dwLowDateTime = static_cast<DWORD>(time);
  stamp.dwHighDateTime = static_cast<DWORD>(time >> 32);
  SYSTEMTIME parts = {};
  ::FileTimeToSystemTime(&stamp, &parts);
  wchar_t text[32] = {};
  swprintf_s(text, 32, L"%02i:%02i:%02i:%03i", parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds);
  return text;
}

namespace {

void AppendId(uint32_t id, std::wstring& out) {
  wchar_t text[16] = {};
  swprintf_s(text, 16, L"%04li", static_cast<long>(id));
  out += text;
}

}  // namespace

void FormatLine(const SLogLine& line, std::wstring& out) {
  out += L'[';
  out += FormatTime(line.time);
  out += L"] [";
  out += LevelName(line.level);
  out += L"] [";
  AppendId(line.processId, out);
  out += L"] [";
  AppendId(line.threadId, out);
  out += L"] [";
  out += line.tag;
  out += L"] ";
  out += line.text;
}

}  // namespace qvl::logger
