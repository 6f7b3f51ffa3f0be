// The RTMP handshake (RTMP 1.0 specification, 5.2) in its Flash Player form, where C1
// carries an HMAC-SHA256 digest that digest-aware servers check and answer in kind.
//
//   client                                  server
//   C0 (version 3) + C1 (1536) ------------>
//                  <------------ S0 (3) + S1 (1536) + S2 (1536)
//   C2 (1536) ------------------------------>
//
//   C1/S1: time(4) | version(4) | 1528 bytes holding a 32-byte digest whose offset is
//          (sum of the 4 bytes at 8) % 728 + 12, or (sum of the 4 bytes at 772) % 728 + 776;
//          digest = HMAC-SHA256(first 30 / 36 bytes of the player / server key, the
//          1504 other bytes).
//   C2 answering a digest S1: 1504 random bytes + HMAC(HMAC(player key, S1 digest), them).
//   C2 answering a plain S1:  S1 echoed. S2 likewise answers C1.
//
// This class does the byte work only; the session moves the bytes. Download thread only.
#pragma once

#include "rtmp/sha256.h"

#include <cstddef>
#include <cstdint>

namespace zarn {

class CHandshake {
 public:
  static constexpr size_t kSize = 1536;
  static constexpr uint8_t kVersion = 3;

  // seed feeds the pseudo-random filler; the digest does not depend on its quality.
  explicit CHandshake(uint32_t seed);

  // C0 followed by C1: 1 + kSize bytes.
  const uint8_t* c0c1() const { return c0c1_; }
  static constexpr size_t c0c1Size() { return 1 + kSize; }

  // Takes S0 and S1 (1 + kSize bytes) and prepares C2. False when S0 is not version 3.
  bool AcceptS0S1(const uint8_t* s0s1);
  bool serverUsesDigest() const { return serverDigestFound_; }
  const uint8_t* c2() const { return c2_; }

  // Whether S2 answers our C1: the signed form or a plain echo.
  bool CheckS2(const uint8_t* s2) const;

  // Digest offset in a 1536-byte block for scheme 0 (base 8) or 1 (base 772).
  static size_t DigestOffset(const uint8_t* block, int scheme);
  // HMAC over the block without the 32 digest bytes at offset.
  static Sha256Digest BlockDigest(const uint8_t* block, size_t offset, const uint8_t* key, size_t keySize);
  // An HMAC keyed as the client signs C1 (the first 30 bytes of the player key): SWF
  // verification hashes the player file with it.
  static CHmacSha256 PlayerSigner();

 private:
  uint8_t NextRandom();

  uint32_t random_;
  uint8_t c0c1_[1 + kSize];
  uint8_t c2_[kSize];
  Sha256Digest clientDigest_{};
  bool serverDigestFound_ = false;
};

}  // namespace zarn
