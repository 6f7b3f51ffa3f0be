/*
 * Builds an exact-length read on top of a stream's own Receive, which may hand out less than
 * asked.
 */
#include "win/byte_stream.h"

#include "sys/win.h"

namespace zarn {

EIoResult IByteStream::ReceiveExactly(uint8_t* buffer, size_t size, uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (size > 0) {
    // One deadline covers all the reads, so each gets only the time left.
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return EIoResult::kTimeout;
    size_t got = 0;
    const EIoResult result = Receive(buffer, size, static_cast<uint32_t>(deadline - now), got);
    if (result != EIoResult::kOk) return result;
    buffer += got;
    size -= got;
  }
  return EIoResult::kOk;
}

}  // namespace zarn
