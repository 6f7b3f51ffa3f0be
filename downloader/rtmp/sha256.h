// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), just enough for the RTMP handshake
// digests. Small and allocation-free; not meant for bulk hashing.
#pragma once

#include "rtmp/hash_blocks.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn {

using Sha256Digest = std::array<uint8_t, 32>;

class CSha256 {
 public:
  CSha256();
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);

  uint32_t state_[8];
  CHashBlocks blocks_;
};

// HMAC-SHA256 (RFC 2104) of a message given piece by piece, for input too large to hold
// (an SWF player file).
class CHmacSha256 {
 public:
  CHmacSha256(const uint8_t* key, size_t keySize);
  void Update(const uint8_t* data, size_t size) { inner_.Update(data, size); }
  Sha256Digest Finish();

 private:
  uint8_t key_[64] = {};  // the key, hashed when longer than a block, zero-padded
  CSha256 inner_;
};

// HMAC-SHA256 of data under key; the message may be given in two parts so callers can
// hash a buffer around a hole (the handshake digest excludes its own 32 bytes).
Sha256Digest HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* part1, size_t size1,
                        const uint8_t* part2 = nullptr, size_t size2 = 0);

}  // namespace zarn
