// An output file written through one large buffer (1 MiB), so the download writes with
// few system calls; a few bytes already written can be patched in place (FLV header flags,
// metadata values). A live download also flushes by age (FlushIfOlder), so what arrived is on
// disk soon whatever the stream's rate. Owned and used by the download thread only.
#pragma once

#include "media/byte_sink.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

class CBufferedFile : public IByteSink {
 public:
  static constexpr size_t kBufferSize = 1 << 20;

  CBufferedFile();

  // Creates (or truncates) the file; returns 0 or the Win32 error.
  DWORD Create(const std::wstring& path);
  // Opens an existing file to patch what it holds (its writes go to its end), letting others
  // read and write it too; returns 0 or the Win32 error.
  DWORD OpenExisting(const std::wstring& path);
  // Each returns 0 or the Win32 error of the failed write; after an error nothing more is written.
  uint32_t Write(const void* data, size_t size) override;
  DWORD Flush();
  // Flushes when the oldest byte in the buffer was written ageMs or more before now
  // (GetTickCount64 time); 0 or the Win32 error.
  DWORD FlushIfOlder(uint64_t now, uint32_t ageMs);
  // Overwrites size bytes at offset (which must lie in what was written already).
  uint32_t Patch(uint64_t offset, const void* data, size_t size) override;
  // Drops everything from size on (resuming a download that broke).
  uint32_t Truncate(uint64_t size) override;
  // After a failed write: what did not reach the disk is gone; cuts the file to size at most.
  uint32_t Recover(uint64_t size) override;
  // Flushes and closes; returns the first error met.
  DWORD Close();
  // Closes and deletes the file (used when a download leaves nothing worth keeping).
  void Discard();

  uint64_t size() const override { return written_ + used_; }
  uint64_t durableSize() const override { return written_; }
  bool isOpen() const { return handle_.valid(); }

 private:
  DWORD WriteRaw(const void* data, size_t size);

  qvl::sys::UniqueHandle handle_;
  std::wstring path_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;   // bytes already handed to the system
  uint64_t oldestMs_ = 0;  // when the buffer's first byte came (used_ > 0)
  DWORD error_ = 0;
};

}  // namespace zarn
