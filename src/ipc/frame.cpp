/*
 * Turns text into the bytes of one frame and back, shifting by hand so that the result does not
 * depend on the machine's byte order.
 */
#include "ipc/frame.h"

namespace qvl::ipc {

size_t EncodeFrame(uint16_t type, const std::wstring& text, uint8_t* buffer) {
  const size_t size = FrameSize(text.size());
  if (size == 0) return 0;
  PutU16LE(buffer, type);
  // The cast loses nothing: FrameSize has refused texts above 32765 units, so 65530 is the largest
  // length.
  PutU16LE(buffer + 2, static_cast<uint16_t>(2 * text.size()));
  uint8_t* out = buffer + kFrameHeaderSize;
  for (wchar_t unit : text) {
    const auto c = static_cast<uint16_t>(unit);
    *out++ = static_cast<uint8_t>(c >> 8);
    *out++ = static_cast<uint8_t>(c & 0xFF);
  }
  return size;
}

std::wstring DecodeFrameText(const uint8_t* text, size_t length) {
  std::wstring result(length / 2, L'\0');
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<wchar_t>((text[2 * i] << 8) | text[2 * i + 1]);
  }
  return result;
}

}  // namespace qvl::ipc
