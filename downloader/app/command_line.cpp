#include "app/command_line.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <shellapi.h>

#include <cwctype>

namespace zarn {
namespace {

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return i == a.size() && b[i] == L'\0';
}

}  // namespace

bool CCommandLine::ParseUnsigned(const std::wstring& text, uint64_t maximum, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    if (result > (maximum - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool CCommandLine::ParseSigned32(const std::wstring& text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == L'-';
  uint64_t magnitude = 0;
  if (!ParseUnsigned(negative ? text.substr(1) : text, negative ? 2147483648ull : 2147483647ull, magnitude))
    return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool CCommandLine::Parse(const std::vector<std::wstring>& tokens, SLaunchArgs& args) {
  bool hasKey = false, hasPid = false, hasIid = false, hasUrl = false, hasTitle = false, hasOutput = false,
       hasFormat = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::wstring& name = tokens[i];
    if (name.size() < 2 || name[0] != L'/') continue;  // stray tokens are skipped
    if (i + 1 >= tokens.size()) return false;
    const std::wstring& value = tokens[++i];
    uint64_t number = 0;
    if (SameNoCase(name, L"/key")) {
      args.key = value;
      hasKey = true;
    } else if (SameNoCase(name, L"/pid")) {
      if (!ParseUnsigned(value, 0xFFFFFFFFull, number)) return false;
      args.pid = static_cast<uint32_t>(number);
      hasPid = true;
    } else if (SameNoCase(name, L"/iid")) {
      if (!ParseUnsigned(value, ~0ull, args.iid)) return false;
      hasIid = true;
    } else if (SameNoCase(name, L"/url")) {
      args.url = value;
      hasUrl = true;
    } else if (SameNoCase(name, L"/title")) {
      args.title = value;
      hasTitle = true;
    } else if (SameNoCase(name, L"/output")) {
      args.output = value;
      hasOutput = true;
    } else if (SameNoCase(name, L"/format")) {
      if (!ParseSigned32(value, args.format)) return false;
      hasFormat = true;
    } else if (SameNoCase(name, L"/stall")) {
      if (!ParseUnsigned(value, 86400, number) || number == 0) return false;
      args.stallSeconds = static_cast<uint32_t>(number);
    } else if (SameNoCase(name, L"/steptimeout")) {
      if (!ParseUnsigned(value, 86400, number) || number == 0) return false;
      args.stepTimeoutSeconds = static_cast<uint32_t>(number);
    } else if (SameNoCase(name, L"/republish")) {
      if (!ParseUnsigned(value, 86400, number)) return false;
      args.republishSeconds = static_cast<uint32_t>(number);
      args.republishGiven = true;
    } else if (SameNoCase(name, L"/swfurl")) {
      args.swfUrl = value;
    } else if (SameNoCase(name, L"/pageurl")) {
      args.pageUrl = value;
    } else if (SameNoCase(name, L"/flashver")) {
      args.flashVer = value;
    }
  }
  return hasKey && hasPid && hasIid && hasUrl && hasTitle && hasOutput && hasFormat && !args.url.empty() &&
         !args.output.empty();
}

bool CCommandLine::ParseCommandLine(const wchar_t* commandLine, SLaunchArgs& args) {
  if (commandLine == nullptr) return false;
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(commandLine, &count);
  if (split == nullptr) return false;
  qvl::sys::UniqueLocal owned(reinterpret_cast<HLOCAL>(split));
  std::vector<std::wstring> tokens;
  for (int i = 1; i < count; ++i) tokens.emplace_back(split[i]);
  return Parse(tokens, args);
}

}  // namespace zarn
