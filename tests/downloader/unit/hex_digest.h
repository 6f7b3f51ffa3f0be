// A SHA-256 digest as lower-case hex, for comparing with published or computed values.
#pragma once

#include "rtmp/sha256.h"

#include <string>

namespace zarn {

inline std::string Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace zarn
