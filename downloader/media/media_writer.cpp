/*
 * Reduces a media message to a small comparable identity, so it can be recognised later without
 * keeping its bytes.
 */
#include "media/media_writer.h"

namespace zarn {

STagIdentity STagIdentity::Of(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  STagIdentity identity;
  identity.type = type;
  identity.timestamp = timestamp;
  identity.size = size;
  identity.digest = Digest(data, size);
  return identity;
}

uint32_t STagIdentity::Digest(const uint8_t* data, uint32_t size) {
  uint32_t hash = 2166136261u;
  // Unsigned overflow wraps by definition; size 0 returns the starting value.
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

}  // namespace zarn
