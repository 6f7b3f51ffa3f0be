#include "engine/log_url.h"

namespace qvl::engine {
namespace {

constexpr const wchar_t* kMask = L"***";

std::wstring MaskPassword(const std::wstring& url, size_t authority, size_t end) {
  // The last '@' ends the user information; a password may itself contain '@'.
  const size_t at = url.rfind(L'@', end == 0 ? 0 : end - 1);
  if (at == std::wstring::npos || at < authority) return url;
  const size_t colon = url.find(L':', authority);
  if (colon == std::wstring::npos || colon > at) return url;
  return url.substr(0, colon + 1) + kMask + url.substr(at);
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

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

// Options whose values are shown, up to a query or an escape.
bool IsShownOption(std::wstring name) {
  for (wchar_t& c : name) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  for (const wchar_t* shown : {L"app", L"playpath", L"tcurl", L"pageurl", L"swfurl", L"flashver", L"live", L"subscribe",
                               L"swfhash", L"swfsize", L"buffer", L"start", L"stop", L"timeout", L"resume"}) {
    if (name == shown) return true;
  }
  return false;
}

// One option after the URL: conn values (tokens, user ids), values of names we do not know
// (a misspelt conn) and words without a name are hidden whole; other values keep their text
// up to a '?', whose query is masked as a URL's, or up to a '\' escape, which may hide one.
std::wstring MaskOption(const std::wstring& word) {
  const size_t equals = word.find(L'=');
  if (equals == std::wstring::npos) return kMask;
  const std::wstring named = word.substr(0, equals + 1);
  const std::wstring value = word.substr(equals + 1);
  if (value.empty()) return word;
  if (!IsShownOption(word.substr(0, equals))) return named + kMask;
  const size_t cut = value.find_first_of(L"?\\");
  if (cut == std::wstring::npos) return word;
  if (value[cut] == L'\\') return named + value.substr(0, cut) + kMask;
  return named + value.substr(0, cut + 1) + MaskQuery(value.substr(cut + 1));
}

// The first word alone: its password and its query values.
std::wstring MaskUrl(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return url;
  const size_t authority = scheme + 3;
  const size_t authorityEnd = url.find_first_of(L"/?#", authority);
  const size_t end = authorityEnd == std::wstring::npos ? url.size() : authorityEnd;
  std::wstring masked = MaskPassword(url, authority, end);

  const size_t question = masked.find(L'?', authority);
  if (question == std::wstring::npos) return masked;
  const size_t fragment = masked.find(L'#', question);
  const size_t queryEnd = fragment == std::wstring::npos ? masked.size() : fragment;
  const std::wstring query = masked.substr(question + 1, queryEnd - question - 1);
  return masked.substr(0, question + 1) + MaskQuery(query) + masked.substr(queryEnd);
}

}  // namespace

// The URL is the first word; options may follow it, each masked on its own.
std::wstring MaskUrlForLog(const std::wstring& text) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  size_t end = at;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::wstring url = text.substr(at, end - at);
  if (url.find(L"://") == std::wstring::npos) return text;
  std::wstring masked = text.substr(0, at) + MaskUrl(url);
  while (end < text.size()) {
    at = end;
    while (at < text.size() && IsBlank(text[at])) ++at;
    masked += text.substr(end, at - end);
    end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end > at) masked += MaskOption(text.substr(at, end - at));
  }
  return masked;
}

}  // namespace qvl::engine
