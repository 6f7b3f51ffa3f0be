/*
 * Hands a string to the host, or tells it the capacity to retry with.
 */
#include "engine/caller_buffer.h"

#include "zarnlib.h"

#include <algorithm>

namespace qvl::engine {

int32_t CopyToCallerBuffer(const std::wstring& text, wchar_t* buffer, uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr) return HRTMP_E_INVALID_ARG;
  const int64_t units = static_cast<int32_t>(*capacity);
  const int64_t length = static_cast<int64_t>(text.size());
  // Length 5 needs capacity 6; a capacity of 0x80000000 or more turns negative and is refused.
  if (length >= units) {
    *capacity = static_cast<uint32_t>(length + 1);
    return HRTMP_E_BUFFER_TOO_SMALL;
  }
  std::fill(buffer, buffer + units, L'\0');
  std::copy(text.begin(), text.end(), buffer);
  return HRTMP_OK;
}

}  // namespace qvl::engine
