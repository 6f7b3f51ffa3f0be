#include "engine/log_url.h"

namespace qvl::engine {

std::wstring MaskUrlPassword(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return url;
  const size_t authority = scheme + 3;
  const size_t authorityEnd = url.find_first_of(L"/?#", authority);
  const size_t end = authorityEnd == std::wstring::npos ? url.size() : authorityEnd;
  // The last '@' ends the user information; a password may itself contain '@'.
  const size_t at = url.rfind(L'@', end == 0 ? 0 : end - 1);
  if (at == std::wstring::npos || at < authority) return url;
  const size_t colon = url.find(L':', authority);
  if (colon == std::wstring::npos || colon > at) return url;
  return url.substr(0, colon + 1) + L"***" + url.substr(at);
}

}  // namespace qvl::engine
