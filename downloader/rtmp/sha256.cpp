#include "rtmp/sha256.h"

#include "base/byte_order.h"

#include <algorithm>
#include <cstring>

namespace zarn {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

CSha256::CSha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void CSha256::Compress(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = GetU32BE(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void CSha256::Update(const uint8_t* data, size_t size) {
  blocks_.Update(data, size, [this](const uint8_t* block) { Compress(block); });
}

Sha256Digest CSha256::Finish() {
  blocks_.Finish(CHashBlocks::ELength::kBigEndian, [this](const uint8_t* block) { Compress(block); });
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) PutU32BE(digest.data() + 4 * i, state_[i]);
  return digest;
}

CHmacSha256::CHmacSha256(const uint8_t* key, size_t keySize) {
  if (keySize > sizeof key_) {
    CSha256 keyHash;
    keyHash.Update(key, keySize);
    const Sha256Digest hashed = keyHash.Finish();
    std::memcpy(key_, hashed.data(), hashed.size());
  } else if (keySize != 0) {
    std::memcpy(key_, key, keySize);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = key_[i] ^ 0x36;
  inner_.Update(pad, sizeof pad);
}

Sha256Digest CHmacSha256::Finish() {
  const Sha256Digest innerDigest = inner_.Finish();
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = key_[i] ^ 0x5c;
  CSha256 outer;
  outer.Update(pad, sizeof pad);
  outer.Update(innerDigest.data(), innerDigest.size());
  return outer.Finish();
}

Sha256Digest HmacSha256(const uint8_t* key, size_t keySize, const uint8_t* part1, size_t size1, const uint8_t* part2,
                        size_t size2) {
  CHmacSha256 hmac(key, keySize);
  hmac.Update(part1, size1);
  if (part2 != nullptr) hmac.Update(part2, size2);
  return hmac.Finish();
}

}  // namespace zarn
