// The block buffering and final padding that MD5 and SHA-256 share: bytes are gathered into
// 64-byte blocks for the hash's compression function, and the message ends with 0x80, zeros
// up to 56 bytes into a block, and its length in bits (little-endian for MD5, big-endian for
// SHA-256). Owned by one hash object; not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarn {

class CHashBlocks {
 public:
  enum class ELength { kLittleEndian, kBigEndian };

  // Calls compress(block) for every 64 bytes completed.
  template <typename Compress>
  void Update(const uint8_t* data, size_t size, Compress&& compress) {
    totalBytes_ += size;
    while (size > 0) {
      const size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        compress(block_);
        used_ = 0;
      }
    }
  }

  // Pads the message and compresses what is left; nothing may be added afterwards.
  template <typename Compress>
  void Finish(ELength order, Compress&& compress) {
    const uint64_t bits = totalBytes_ * 8;
    const uint8_t one = 0x80;
    Update(&one, 1, compress);
    const uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1, compress);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
      const int shift = order == ELength::kLittleEndian ? 8 * i : 8 * (7 - i);
      length[i] = static_cast<uint8_t>(bits >> shift);
    }
    Update(length, sizeof length, compress);
  }

 private:
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t totalBytes_ = 0;
};

}  // namespace zarn
