#include "win/file_reader.h"

namespace zarn {

DWORD CFileReader::Open(const std::wstring& path, bool shareWrite) {
  const DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  handle_.reset(
      ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle_) return ::GetLastError();
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_.get(), &size)) return ::GetLastError();
  size_ = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

uint32_t CFileReader::Read(uint64_t offset, void* data, size_t size) {
  if (!handle_) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  // Each call sets its own position, so reads may come in any order.
  if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN)) return ::GetLastError();
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::ReadFile(handle_.get(), bytes, chunk, &done, nullptr)) return ::GetLastError();
    if (done == 0) return ERROR_HANDLE_EOF;  // the file is shorter than its records say
    bytes += done;
    size -= done;
  }
  return 0;
}

}  // namespace zarn
