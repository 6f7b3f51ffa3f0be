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
  // Drops everything from size on (which lies in what was written); 0 or an error.
  virtual uint32_t Truncate(uint64_t size) = 0;
  // Bytes written so far. After a failed write: the bytes that are really there.
  virtual uint64_t size() const = 0;
  // Bytes that cannot be lost by a later failed write any more (handed to the system).
  virtual uint64_t durableSize() const = 0;
  // After a failed write (a full disk): keeps the first size bytes at most, which needs no
  // space, and takes writes again; 0 or an error.
  virtual uint32_t Recover(uint64_t size) = 0;
};

}  // namespace zarn
