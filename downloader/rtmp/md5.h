// MD5 (RFC 1321), for the RTMP authentication schemes that are built on it. Small and
// allocation-free; not for anything that needs a secure hash.
#pragma once

#include "rtmp/hash_blocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

using Md5Digest = std::array<uint8_t, 16>;

class CMd5 {
 public:
  CMd5();
  void Update(const uint8_t* data, size_t size);
  void Update(const std::string& text) { Update(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  Md5Digest Finish();

 private:
  void Compress(const uint8_t* block);

  uint32_t state_[4];
  CHashBlocks blocks_;
};

// The digest of one text, and its lower-case hexadecimal form.
Md5Digest Md5Of(const std::string& text);
std::string Md5Hex(const std::string& text);

}  // namespace zarn
