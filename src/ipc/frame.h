// The one frame format of both pipes, in both directions:
//
//   offset 0  u16 type     little-endian
//   offset 2  u16 length   little-endian, bytes of text (twice the code units)
//   offset 4  text         UTF-16 code units, each high byte first; no terminator
//
// A frame is at most 65535 bytes, so a text holds at most 32765 code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::ipc {

constexpr size_t kFrameBufferSize = 65535;
constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kMaxFrameTextUnits = (kFrameBufferSize - kFrameHeaderSize) / 2;  // 32765

// Callback pipe requests (downloader to library).
constexpr uint16_t REQ_TYPE_PARAM = 2;
constexpr uint16_t REQ_TYPE_ERROR = 25;
constexpr uint16_t REQ_TYPE_PROGRESS = 26;
constexpr uint16_t REQ_TYPE_STOPPED = 27;
constexpr uint16_t REQ_TYPE_COMPLETED = 28;
constexpr uint16_t REQ_TYPE_SEND_RTMP = 1000;
// Command pipe commands (library to downloader).
constexpr uint16_t CMD_TYPE_STOP = 3;
constexpr uint16_t CMD_TYPE_CUSTOM = 10000;

inline uint16_t GetU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The size of the frame for a text of that many code units, or 0 when it cannot be framed.
inline size_t FrameSize(size_t textUnits) {
  return textUnits > kMaxFrameTextUnits ? 0 : kFrameHeaderSize + 2 * textUnits;
}

// Writes the frame into buffer (kFrameBufferSize bytes). Returns its size, 0 when it does not fit.
size_t EncodeFrame(uint16_t type, const std::wstring& text, uint8_t* buffer);

// Decodes length bytes of big-endian text; an odd last byte is ignored, units are not validated.
std::wstring DecodeFrameText(const uint8_t* text, size_t length);

}  // namespace qvl::ipc
