// Byte sinks in memory, for tests and fuzzers. CMemorySink keeps every byte, patches in place,
// and can be told to fail from a given size on, as a full disk does: the write that crosses
// that size leaves the part that fitted, and every later write fails until Recover.
#pragma once

#include "media/byte_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zarn {

class CMemorySink : public IByteSink {
 public:
  static constexpr uint32_t kDiskFull = 112;

  uint32_t Write(const void* data, size_t size) override {
    if (failed) return kDiskFull;
    const auto* begin = static_cast<const uint8_t*>(data);
    if (bytes.size() + size > failFrom) {
      failed = true;
      if (bytes.size() < failFrom) bytes.insert(bytes.end(), begin, begin + (failFrom - bytes.size()));
      return kDiskFull;
    }
    bytes.insert(bytes.end(), begin, begin + size);
    return 0;
  }
  uint32_t Patch(uint64_t offset, const void* data, size_t size) override {
    if (failed) return kDiskFull;                                          // as a file's, the error stays until Recover
    if (offset > bytes.size() || size > bytes.size() - offset) return 87;  // out of range
    std::memcpy(bytes.data() + offset, data, size);
    return 0;
  }
  uint32_t Truncate(uint64_t size) override {
    if (failed) return kDiskFull;
    if (size > bytes.size()) return 87;  // out of range
    bytes.resize(static_cast<size_t>(size));
    return 0;
  }
  uint64_t size() const override { return bytes.size(); }
  // Handed on in blocks of `block` bytes, as a write buffer does (0: every byte at once).
  uint64_t durableSize() const override { return block == 0 ? bytes.size() : bytes.size() / block * block; }
  uint32_t Recover(uint64_t size) override {
    if (size < bytes.size()) bytes.resize(static_cast<size_t>(size));
    failed = false;
    return 0;
  }

  std::vector<uint8_t> bytes;
  size_t failFrom = SIZE_MAX;
  bool failed = false;
  size_t block = 0;
};

// A sink for files too large to keep: keeps the first kKeep bytes (the header of a file) and
// counts the rest; nothing can be patched or cut.
class CHeadSink : public IByteSink {
 public:
  static constexpr size_t kKeep = 1 << 20;

  uint32_t Write(const void* data, size_t size) override {
    const size_t keep = std::min(size, kKeep - std::min(kKeep, bytes.size()));
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + keep);
    written += size;
    return 0;
  }
  uint32_t Patch(uint64_t, const void*, size_t) override { return 87; }
  uint32_t Truncate(uint64_t) override { return 87; }
  uint64_t size() const override { return written; }
  uint64_t durableSize() const override { return written; }
  uint32_t Recover(uint64_t) override { return 87; }

  std::vector<uint8_t> bytes;
  uint64_t written = 0;
};

}  // namespace zarn
