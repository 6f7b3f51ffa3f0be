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

}  // namespace

std::wstring MaskUrlForLog(const std::wstring& url) {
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

}  // namespace qvl::engine
