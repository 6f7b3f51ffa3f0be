#include "ipc/hex.h"

#include <cwctype>

namespace qvl::ipc {
namespace {

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads the two-character text (first, second) the way a "%x" scan does: an optional sign,
// then hexadecimal digits up to the first other character. False when no digit follows.
bool ScanHexPair(wchar_t first, wchar_t second, uint8_t& byte) {
  const wchar_t pair[2] = {first, second};
  size_t i = 0;
  bool negative = false;
  if (pair[0] == L'+' || pair[0] == L'-') {
    negative = pair[0] == L'-';
    i = 1;
  }
  unsigned value = 0;
  bool any = false;
  for (; i < 2; ++i) {
    const int digit = HexDigitValue(pair[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
    any = true;
  }
  if (!any) return false;
  if (negative) value = 0u - value;
  byte = static_cast<uint8_t>(value & 0xFF);
  return true;
}

}  // namespace

std::wstring hexEncode(const uint8_t* data, size_t size) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

bool hexDecode(const std::wstring& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && std::iswspace(text[i])) ++i;
  };
  for (;;) {
    skipSpace();
    if (i == text.size()) return true;
    const wchar_t first = text[i++];
    skipSpace();
    if (i == text.size()) return true;  // a lone last digit is dropped
    const wchar_t second = text[i++];
    uint8_t byte = 0;
    if (!ScanHexPair(first, second, byte)) return false;
    bytes.push_back(byte);
  }
}

}  // namespace qvl::ipc
