#include "rtmp/handshake.h"

#include "base/byte_order.h"

#include <cstring>

namespace zarn {
namespace {

// The public keys of the Flash handshake: a text and 32 common bytes. The client signs
// with the first 30 bytes of the player key, the server with the first 36 of its own.
constexpr uint8_t kCommonTail[32] = {0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0,
                                     0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80,
                                     0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};
constexpr char kPlayerText[] = "Genuine Adobe Flash Player 001";        // 30 bytes
constexpr char kServerText[] = "Genuine Adobe Flash Media Server 001";  // 36 bytes
constexpr size_t kPlayerTextSize = sizeof kPlayerText - 1;
constexpr size_t kServerTextSize = sizeof kServerText - 1;
constexpr size_t kDigestSize = 32;
constexpr size_t kSignedPart = CHandshake::kSize - kDigestSize;  // 1504
constexpr uint8_t kClientVersion[4] = {0x09, 0x00, 0x7C, 0x02};

struct SKey {
  uint8_t bytes[kServerTextSize + sizeof kCommonTail];
  size_t size;
};

SKey MakeKey(const char* text, size_t textSize) {
  SKey key{};
  std::memcpy(key.bytes, text, textSize);
  std::memcpy(key.bytes + textSize, kCommonTail, sizeof kCommonTail);
  key.size = textSize + sizeof kCommonTail;
  return key;
}

}  // namespace

size_t CHandshake::DigestOffset(const uint8_t* block, int scheme) {
  const size_t base = scheme == 0 ? 8 : 772;
  const size_t sum = size_t(block[base]) + block[base + 1] + block[base + 2] + block[base + 3];
  return sum % 728 + base + 4;
}

CHmacSha256 CHandshake::PlayerSigner() {
  return CHmacSha256(reinterpret_cast<const uint8_t*>(kPlayerText), kPlayerTextSize);
}

Sha256Digest CHandshake::BlockDigest(const uint8_t* block, size_t offset, const uint8_t* key, size_t keySize) {
  return HmacSha256(key, keySize, block, offset, block + offset + kDigestSize, kSize - offset - kDigestSize);
}

uint8_t CHandshake::NextRandom() {
  // xorshift32: filler only, nothing secret depends on it.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return static_cast<uint8_t>(random_ >> 24);
}

CHandshake::CHandshake(uint32_t seed) : random_(seed | 1), c2_{} {
  c0c1_[0] = kVersion;
  uint8_t* c1 = c0c1_ + 1;
  PutU32BE(c1, 0);
  std::memcpy(c1 + 4, kClientVersion, 4);
  for (size_t i = 8; i < kSize; ++i) c1[i] = NextRandom();
  const size_t offset = DigestOffset(c1, 0);
  const SKey key = MakeKey(kPlayerText, kPlayerTextSize);
  clientDigest_ = BlockDigest(c1, offset, key.bytes, kPlayerTextSize);
  std::memcpy(c1 + offset, clientDigest_.data(), kDigestSize);
}

bool CHandshake::AcceptS0S1(const uint8_t* s0s1) {
  if (s0s1[0] != kVersion) return false;
  const uint8_t* s1 = s0s1 + 1;
  const SKey serverKey = MakeKey(kServerText, kServerTextSize);
  serverDigestFound_ = false;
  size_t serverOffset = 0;
  for (int scheme = 0; scheme < 2 && !serverDigestFound_; ++scheme) {
    serverOffset = DigestOffset(s1, scheme);
    const Sha256Digest expected = BlockDigest(s1, serverOffset, serverKey.bytes, kServerTextSize);
    serverDigestFound_ = std::memcmp(expected.data(), s1 + serverOffset, kDigestSize) == 0;
  }
  if (!serverDigestFound_) {
    std::memcpy(c2_, s1, kSize);
    return true;
  }
  for (size_t i = 0; i < kSignedPart; ++i) c2_[i] = NextRandom();
  const SKey playerKey = MakeKey(kPlayerText, kPlayerTextSize);
  const Sha256Digest signingKey = HmacSha256(playerKey.bytes, playerKey.size, s1 + serverOffset, kDigestSize);
  const Sha256Digest signature = HmacSha256(signingKey.data(), signingKey.size(), c2_, kSignedPart);
  std::memcpy(c2_ + kSignedPart, signature.data(), kDigestSize);
  return true;
}

bool CHandshake::CheckS2(const uint8_t* s2) const {
  const uint8_t* c1 = c0c1_ + 1;
  // Servers may rewrite the time fields of an echo; the random part must come back.
  if (std::memcmp(s2 + 8, c1 + 8, kSize - 8) == 0) return true;
  const SKey serverKey = MakeKey(kServerText, kServerTextSize);
  const Sha256Digest signingKey = HmacSha256(serverKey.bytes, serverKey.size, clientDigest_.data(), kDigestSize);
  const Sha256Digest signature = HmacSha256(signingKey.data(), signingKey.size(), s2, kSignedPart);
  return std::memcmp(signature.data(), s2 + kSignedPart, kDigestSize) == 0;
}

}  // namespace zarn
