#include "sys/quote_argument.h"

namespace qvl::sys {

std::wstring QuoteArgument(const std::wstring& value) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each one needs a partner,
    // and the quote itself one more.
    const size_t count = c == L'"' ? 2 * backslashes + 1 : backslashes;
    quoted.append(count, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');  // they stand before the closing quote
  quoted += L'"';
  return quoted;
}

}  // namespace qvl::sys
