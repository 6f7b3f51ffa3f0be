// Reads a file at given offsets (the fast-start rewrite reads the fragmented file back).
// Owned and used by the download thread only.
#pragma once

#include "mp4/byte_source.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <string>

namespace zarn {

class CFileReader : public IByteSource {
 public:
  // Opens the file for reading (others may read it too, and write it with shareWrite); 0 or
  // the Win32 error.
  DWORD Open(const std::wstring& path, bool shareWrite = false);
  uint32_t Read(uint64_t offset, void* data, size_t size) override;
  // Its size when it was opened.
  uint64_t size() const override { return size_; }
  void Close() { handle_.reset(); }

 private:
  qvl::sys::UniqueHandle handle_;
  uint64_t size_ = 0;
};

}  // namespace zarn
