// Big-endian (network order) and little-endian put/get helpers for the RTMP and FLV
// byte layouts. Callers check lengths before they call these; the helpers do no checks.
#pragma once

#include <cstdint>
#include <cstring>

namespace zarn {

inline uint32_t GetU16BE(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t GetU24BE(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t GetU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// The message stream id of a chunk header is the one little-endian field of RTMP.
inline uint32_t GetU16LE(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline double GetDoubleBE(const uint8_t* p) {
  const uint64_t bits = (uint64_t(GetU32BE(p)) << 32) | GetU32BE(p + 4);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutU16BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutU24BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutDoubleBE(uint8_t* p, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32BE(p, uint32_t(bits >> 32));
  PutU32BE(p + 4, uint32_t(bits));
}

}  // namespace zarn
