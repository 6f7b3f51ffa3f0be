// Where the FLV writer puts its bytes: a file in the downloader, memory in tests. Owned by
// whoever owns the writer; used on the download thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

class IByteSink {
 public:
  virtual ~IByteSink() = default;
  // Appends size bytes; returns 0 or the system error of the failed write. After an error
  // nothing more is written.
  virtual uint32_t Write(const void* data, size_t size) = 0;
  // Overwrites size bytes at offset, which lies in what was written already; 0 or an error.
  virtual uint32_t Patch(uint64_t offset, const void* data, size_t size) = 0;
  // Bytes written so far.
  virtual uint64_t size() const = 0;
};

}  // namespace zarn
