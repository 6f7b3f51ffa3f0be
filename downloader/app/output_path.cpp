#include "app/output_path.h"

#include <cwctype>

namespace zarn {
namespace {

// Where the part of a file name that Windows compares with the device names ends: at the
// first dot, without the blanks before it.
size_t DeviceStemEnd(const std::wstring& name) {
  size_t end = name.find(L'.');
  if (end == std::wstring::npos) end = name.size();
  while (end > 0 && name[end - 1] == L' ') --end;
  return end;
}

bool SameLetters(const std::wstring& text, size_t length, const wchar_t* upper) {
  size_t i = 0;
  for (; i < length && upper[i] != 0; ++i) {
    if (std::towupper(text[i]) != upper[i]) return false;
  }
  return i == length && upper[i] == 0;
}

}  // namespace

bool IsDeviceName(const std::wstring& name) {
  const size_t stem = DeviceStemEnd(name);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameLetters(name, stem, device)) return true;
  }
  if (stem != 4) return false;
  // COM and LPT with a digit, also the superscript ones Windows counts among them.
  const wchar_t digit = name[3];
  const bool numbered = (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
  return numbered && (SameLetters(name, 3, L"COM") || SameLetters(name, 3, L"LPT"));
}

std::wstring FixOutputPath(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring name = path.substr(nameStart);
  if (name.empty()) return path;  // a folder: nothing sensible to add a name to
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) {
    name += L".flv";
  } else if (dot == name.size() - 1) {
    name += L"flv";
  }
  if (IsDeviceName(name)) name.insert(DeviceStemEnd(name), L"_");
  return path.substr(0, nameStart) + name;
}

}  // namespace zarn
