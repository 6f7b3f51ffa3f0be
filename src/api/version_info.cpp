/*
 * Widens the build's version macro into a wide literal and splits such text into three numbers.
 */
#include "api/version_info.h"

namespace qvl::api {
namespace {

// Two steps, because ## does not expand its operand: pasting directly would give the token
// LZARN_VERSION.
#define ZARN_WIDEN2(text) L##text
#define ZARN_WIDEN(text) ZARN_WIDEN2(text)
constexpr const wchar_t* kVersionText = ZARN_WIDEN(ZARN_VERSION);

}  // namespace

const wchar_t* VersionText() { return kVersionText; }

SVersion ParseVersion(const wchar_t* text) {
  uint32_t parts[3] = {0, 0, 0};
  for (uint32_t& part : parts) {
    if (text == nullptr || *text < L'0' || *text > L'9') break;
    while (*text >= L'0' && *text <= L'9') part = part * 10 + static_cast<uint32_t>(*text++ - L'0');
    // Stopping here keeps text from stepping past the terminator: "1.2" leaves the third part 0.
    if (*text != L'.') break;
    ++text;
  }
  return SVersion{parts[0], parts[1], parts[2]};
}

}  // namespace qvl::api
