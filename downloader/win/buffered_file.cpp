#include "win/buffered_file.h"

#include <cstring>

namespace zarn {

CBufferedFile::CBufferedFile() : buffer_(new uint8_t[kBufferSize]) {}

DWORD CBufferedFile::Create(const std::wstring& path) {
  path_ = path;
  handle_.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_) return ::GetLastError();
  used_ = 0;
  written_ = 0;
  error_ = 0;
  return 0;
}

DWORD CBufferedFile::OpenExisting(const std::wstring& path) {
  path_ = path;
  handle_.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_) return ::GetLastError();
  LARGE_INTEGER size;
  LARGE_INTEGER end;
  end.QuadPart = 0;
  if (!::GetFileSizeEx(handle_.get(), &size) || !::SetFilePointerEx(handle_.get(), end, nullptr, FILE_END)) {
    const DWORD error = ::GetLastError();
    handle_.reset();
    return error;
  }
  used_ = 0;
  written_ = static_cast<uint64_t>(size.QuadPart);
  error_ = 0;
  return 0;
}

DWORD CBufferedFile::WriteRaw(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so larger blocks go out in pieces of at most 1 GiB.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::WriteFile(handle_.get(), bytes, chunk, &done, nullptr)) return ::GetLastError();
    if (done == 0) return ERROR_WRITE_FAULT;
    bytes += done;
    size -= done;
    // Counted per piece, so after a failure halfway written_ still tells how much was accepted.
    written_ += done;
  }
  return 0;
}

uint32_t CBufferedFile::Write(const void* data, size_t size) {
  if (error_ != 0) return error_;
  if (!handle_) return error_ = ERROR_INVALID_HANDLE;
  if (size > kBufferSize - used_) {
    if ((error_ = Flush()) != 0) return error_;
    // Large blocks go straight out instead of through the buffer.
    if (size >= kBufferSize) return error_ = WriteRaw(data, size);
  }
  if (used_ == 0 && size > 0) oldestMs_ = ::GetTickCount64();
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
  return 0;
}

DWORD CBufferedFile::FlushIfOlder(uint64_t now, uint32_t ageMs) {
  if (used_ == 0 || now < oldestMs_ + ageMs) return error_;
  return Flush();
}

DWORD CBufferedFile::Flush() {
  if (error_ != 0) return error_;
  if (used_ == 0 || !handle_) return 0;
  const size_t pending = used_;
  used_ = 0;
  error_ = WriteRaw(buffer_.get(), pending);  // a failed flush fails every later write too
  return error_;
}

uint32_t CBufferedFile::Patch(uint64_t offset, const void* data, size_t size) {
  if (error_ != 0) return error_;
  if (offset + size > this->size()) return ERROR_INVALID_PARAMETER;
  // With written_ 1000 and used_ 500, offset 1200 is buffer index 200. A patch at 900 for 200
  // bytes straddles the border, so the flush below first puts all of it on the file side.
  if (offset >= written_) {  // still in the buffer
    std::memcpy(buffer_.get() + (offset - written_), data, size);
    return 0;
  }
  if ((error_ = Flush()) != 0) return error_;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN)) return error_ = ::GetLastError();
  const uint64_t end = written_;
  written_ = offset;  // WriteRaw advances it past the patched bytes
  DWORD result = WriteRaw(data, size);
  written_ = end;
  // Later flushes write at the file pointer, so it must return to the end even when the patch
  // failed.
  position.QuadPart = 0;
  if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_END) && result == 0) result = ::GetLastError();
  return error_ = result;
}

uint32_t CBufferedFile::Truncate(uint64_t size) {
  if (error_ != 0) return error_;
  if (size > this->size()) return ERROR_INVALID_PARAMETER;
  if (size >= written_) {  // the cut lies in the buffer
    used_ = static_cast<size_t>(size - written_);
    return 0;
  }
  // The cut lies below written_, so everything buffered is past it.
  used_ = 0;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_.get())) {
    return error_ = ::GetLastError();
  }
  written_ = size;
  return 0;
}

uint32_t CBufferedFile::Recover(uint64_t size) {
  if (!handle_) return error_;
  used_ = 0;
  if (size > written_) size = written_;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN)) return error_ = ::GetLastError();
  // Only a real cut: Wine's SetEndOfFile at the file's own size extends it by a byte first,
  // which a full disk refuses.
  if (size < written_ && !::SetEndOfFile(handle_.get())) return error_ = ::GetLastError();
  written_ = size;
  error_ = 0;
  return 0;
}

DWORD CBufferedFile::Close() {
  if (!handle_) return error_;
  const DWORD flushed = error_ != 0 ? error_ : Flush();
  handle_.reset();
  return flushed;
}

void CBufferedFile::Discard() {
  used_ = 0;
  // The handle was opened without delete sharing, so it must be closed before DeleteFileW can
  // succeed.
  handle_.reset();
  if (!path_.empty()) ::DeleteFileW(path_.c_str());
}

}  // namespace zarn
