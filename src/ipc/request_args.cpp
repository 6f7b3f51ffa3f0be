#include "ipc/request_args.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <shellapi.h>

#include <charconv>
#include <cwctype>
#include <limits>
#include <type_traits>
#include <string.h>

namespace qvl::ipc {
namespace {

// CommandLineToArgvW reads its first token as a program name, with rules of its own (no
// backslash handling, a quote ends it). Requests have no program name, so a dummy one is
// put in front and dropped: every token of the request then follows the same rules.
constexpr const wchar_t* kProgramToken = L"x ";

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  const std::wstring line = kProgramToken + text;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return tokens;
  qvl::sys::UniqueLocal owned(reinterpret_cast<HLOCAL>(argv));
  for (int i = 1; i < count; ++i) tokens.emplace_back(argv[i]);
  return tokens;
}

bool IsSwitch(const std::wstring& token) { return !token.empty() && (token[0] == L'/' || token[0] == L'-'); }

// Leading white space, an optional sign and decimal digits; beyond the range of T the
// nearest limit.
template <typename T>
T ParseSaturating(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  using U = std::make_unsigned_t<T>;
  const U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
  U value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const U digit = static_cast<U>(text[i] - L'0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<T>(value);
  return value == U(std::numeric_limits<T>::max()) + 1 ? std::numeric_limits<T>::min() : -static_cast<T>(value);
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ParseInt32(const std::wstring& text) { return ParseSaturating<int32_t>(text); }
int64_t ParseInt64(const std::wstring& text) { return ParseSaturating<int64_t>(text); }

uint32_t ParseUint32(const std::wstring& text) {
  const int64_t value = ParseSaturating<int64_t>(text);
  if (value > int64_t{UINT32_MAX}) return UINT32_MAX;
  if (value < 0) return static_cast<uint32_t>(ParseInt32(text));
  return static_cast<uint32_t>(value);
}

float ParseFloat(const std::wstring& text) {
  // The first 255 units, each narrowed to its low byte, as the downloader writes plain ASCII.
  std::string narrow;
  for (size_t i = 0; i < text.size() && i < 255; ++i) narrow.push_back(static_cast<char>(text[i] & 0xFF));

  size_t i = 0;
  while (i < narrow.size() && IsAsciiSpace(narrow[i])) ++i;
  bool negative = false;
  if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) negative = narrow[i++] == '-';
  // Only decimal numbers: from_chars would also take "inf" and "nan".
  const bool startsNumber =
      i < narrow.size() &&
      (IsDigit(narrow[i]) || (narrow[i] == '.' && i + 1 < narrow.size() && IsDigit(narrow[i + 1])));
  if (!startsNumber) return 0.0f;
  // from_chars ignores the host's locale, so '.' is always the decimal point.
  float value = 0.0f;
  const auto result =
      std::from_chars(narrow.data() + i, narrow.data() + narrow.size(), value, std::chars_format::general);
  if (result.ec != std::errc()) return 0.0f;
  return negative ? -value : value;
}

CRequestArgs::CRequestArgs(const std::wstring& text) {
  const std::wstring line(text.c_str());  // up to the first zero unit
  if (line.empty()) return;
  tokens_ = SplitCommandLine(line);
}

const std::wstring* CRequestArgs::find(const wchar_t* key) const {
  const std::wstring* value = nullptr;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const std::wstring& token = tokens_[i];
    if (!IsSwitch(token) || ::_wcsicmp(token.c_str() + 1, key) != 0) continue;
    if (i + 1 < tokens_.size() && !IsSwitch(tokens_[i + 1])) value = &tokens_[++i];
  }
  return value;
}

int32_t CRequestArgs::getInt(const wchar_t* key) const {
  const std::wstring* value = find(key);
  return value != nullptr ? ParseInt32(*value) : 0;
}

int64_t CRequestArgs::getInt64(const wchar_t* key) const {
  const std::wstring* value = find(key);
  return value != nullptr ? ParseInt64(*value) : 0;
}

uint32_t CRequestArgs::getUint32(const wchar_t* key) const {
  const std::wstring* value = find(key);
  return value != nullptr ? ParseUint32(*value) : 0;
}

float CRequestArgs::getFloat(const wchar_t* key) const {
  const std::wstring* value = find(key);
  return value != nullptr ? ParseFloat(*value) : 0.0f;
}

std::wstring CRequestArgs::getText(const wchar_t* key) const {
  const std::wstring* value = find(key);
  return value != nullptr ? *value : std::wstring();
}

}  // namespace qvl::ipc
