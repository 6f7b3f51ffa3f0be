// A byte source in memory for tests and fuzzers: the fragmented file that the fast-start
// rewrite and the fragment reader read back. Reads past the end fail as a short file does.
#pragma once

#include "mp4/byte_source.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zarn {

class CMemorySource : public IByteSource {
 public:
  static constexpr uint32_t kPastTheEnd = 38;  // ERROR_HANDLE_EOF

  explicit CMemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t Read(uint64_t offset, void* data, size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return kPastTheEnd;
    if (size > 0) std::memcpy(data, bytes_.data() + offset, size);
    return 0;
  }
  uint64_t size() const override { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
};

}  // namespace zarn
