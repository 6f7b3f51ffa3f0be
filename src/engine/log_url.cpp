#include "engine/log_url.h"

#include "rtmp/rtmp_options.h"

#include <algorithm>

namespace qvl::engine {
namespace {

constexpr const wchar_t* kMask = L"***";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// RFC 3986: a letter, then letters, digits, '+', '-' and '.'.
bool IsScheme(const std::wstring& text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return false;
  for (wchar_t c : text) {
    if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return false;
  }
  return true;
}

// The text as ASCII in lower case when it is ASCII, else empty: no option name is anything else.
std::string LowerAscii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7F) return std::string();
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return out;
}

// "a=1&b&c=" gives "a=***&***&c=".
std::wstring MaskQuery(const std::wstring& query) {
  std::wstring masked;
  size_t begin = 0;
  for (;;) {
    const size_t end = query.find(L'&', begin);
    const std::wstring part = query.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
    const size_t equals = part.find(L'=');
    if (equals == std::wstring::npos) {
      masked += part.empty() ? part : kMask;
    } else {
      masked += part.substr(0, equals + 1);
      if (equals + 1 < part.size()) masked += kMask;
    }
    if (end == std::wstring::npos) return masked;
    masked += L'&';
    begin = end + 1;
  }
}

// Not a URL: its scheme, if it has one, and nothing of the rest.
std::wstring MaskAfterScheme(const std::wstring& text) {
  if (text.empty()) return text;
  const size_t colon = text.find(L':');
  if (colon == std::wstring::npos || !IsScheme(text.substr(0, colon))) return kMask;
  return text.substr(0, colon + 1) + (colon + 1 < text.size() ? kMask : L"");
}

// One URL: user information, query values and fragment masked.
std::wstring MaskUrl(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos || !IsScheme(url.substr(0, scheme))) return MaskAfterScheme(url);
  const size_t authority = scheme + 3;
  const size_t authorityEnd = std::min(url.find_first_of(L"/?#", authority), url.size());
  std::wstring host = url.substr(authority, authorityEnd - authority);
  // The last '@' ends the user information; a password may itself hold '@'.
  const size_t at = host.rfind(L'@');
  if (at != std::wstring::npos) host = kMask + host.substr(at);

  std::wstring rest = url.substr(authorityEnd);
  std::wstring fragment;
  const size_t hash = rest.find(L'#');
  if (hash != std::wstring::npos) {
    fragment = hash + 1 < rest.size() ? std::wstring(L"#") + kMask : L"#";
    rest.resize(hash);
  }
  const size_t question = rest.find(L'?');
  if (question != std::wstring::npos) rest = rest.substr(0, question + 1) + MaskQuery(rest.substr(question + 1));
  return url.substr(0, authority) + host + rest + fragment;
}

bool IsUrlOption(const std::string& name) {
  return name == "tcurl" || name == "pageurl" || name == "swfurl" || name == "swfverify";
}

// Options whose values are numbers or modes: shown when the downloader would accept them.
bool IsPlainOption(const std::string& name) {
  for (const char* plain :
       {"start", "stop", "live", "buffer", "timeout", "resume", "swfsize", "reconnect", "reconnectmaxdelay", "stall"}) {
    if (name == plain) return true;
  }
  return false;
}

bool DownloaderAccepts(const std::string& name, const std::wstring& word) {
  std::string probe = "rtmp://h/a/s ";
  for (wchar_t c : word) {
    if (c <= 0x20 || c > 0x7E) return false;
    probe += static_cast<char>(c);
  }
  // swfsize goes with a swfhash; the check is of the size alone.
  if (name == "swfsize") probe += " swfhash=" + std::string(64, '0');
  std::string url;
  zarn::SRtmpOptions options;
  zarn::SOptionError error;
  return zarn::ParseUrlOptions(probe, url, options, error);
}

// One option after the URL.
std::wstring MaskOption(const std::wstring& word) {
  const size_t equals = word.find(L'=');
  if (equals == std::wstring::npos) return kMask;
  const std::string name = LowerAscii(word.substr(0, equals));
  if (!zarn::IsOptionName(name)) return kMask;
  const std::wstring named = word.substr(0, equals + 1);
  const std::wstring value = word.substr(equals + 1);
  if (value.empty()) return word;
  if (IsPlainOption(name)) return DownloaderAccepts(name, word) ? word : named + kMask;
  if (!IsUrlOption(name)) return named + kMask;
  // A \hh escape may spell anything, a '?' or a '@' too.
  const size_t escape = value.find(L'\\');
  if (escape == std::wstring::npos) return named + MaskUrl(value);
  return named + MaskUrl(value.substr(0, escape)) + kMask;
}

}  // namespace

// The URL is the first word; options may follow it, each masked on its own.
std::wstring MaskUrlForLog(const std::wstring& text) {
  std::wstring masked;
  size_t end = 0;
  bool first = true;
  while (end < text.size()) {
    size_t at = end;
    while (at < text.size() && IsBlank(text[at])) ++at;
    masked += text.substr(end, at - end);
    end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end == at) break;
    const std::wstring word = text.substr(at, end - at);
    masked += first ? MaskUrl(word) : MaskOption(word);
    first = false;
  }
  return masked;
}

std::wstring MaskRequestForLog(const std::wstring& request) {
  constexpr const wchar_t* kOption = L"/option";
  std::wstring masked = request;
  for (size_t at = masked.find(kOption); at != std::wstring::npos; at = masked.find(kOption, at + 1)) {
    size_t begin = at + std::char_traits<wchar_t>::length(kOption);
    if (begin >= masked.size() || !IsBlank(masked[begin])) continue;
    while (begin < masked.size() && IsBlank(masked[begin])) ++begin;
    size_t end = begin;
    while (end < masked.size() && !IsBlank(masked[end])) ++end;
    if (end == begin || zarn::IsOptionName(LowerAscii(masked.substr(begin, end - begin)))) continue;
    masked.replace(begin, end - begin, kMask);
  }
  return masked;
}

}  // namespace qvl::engine
