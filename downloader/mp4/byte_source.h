// Where the fast-start rewrite reads the fragmented file from: a file in the downloader,
// memory in tests. Owned by the caller; used on the download thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // Reads exactly size bytes at offset; 0 or the system error (a short file is an error).
  virtual uint32_t Read(uint64_t offset, void* data, size_t size) = 0;
  // The bytes there are.
  virtual uint64_t size() const = 0;
};

}  // namespace zarn
