/*
 * Checks and decodes the file header or one tag at the start of the given bytes; consumed stays 0
 * unless the result is kOk, so after kNeedMore the caller can repeat the call from the same
 * position with more bytes.
 */
#include "flv/flv_reader.h"

#include "base/byte_order.h"

namespace zarn {

EFlvRead CFlvReader::ReadHeader(const uint8_t* data, size_t size, size_t& consumed) {
  consumed = 0;
  if (size < 9) return EFlvRead::kNeedMore;
  if (data[0] != 'F' || data[1] != 'L' || data[2] != 'V' || data[3] != 1) return EFlvRead::kMalformed;
  const uint32_t offset = GetU32BE(data + 5);
  if (offset < 9 || offset > kMaxHeaderOffset) return EFlvRead::kMalformed;
  // The offset is at most 1024 here, so adding 4 cannot wrap.
  if (size < offset + 4u) return EFlvRead::kNeedMore;
  if (GetU32BE(data + offset) != 0) return EFlvRead::kMalformed;
  consumed = offset + 4u;
  return EFlvRead::kOk;
}

EFlvRead CFlvReader::ReadTag(const uint8_t* data, size_t size, SFlvTag& tag, size_t& consumed) {
  consumed = 0;
  if (size < 11) return EFlvRead::kNeedMore;
  const uint8_t type = data[0];
  if (type != 8 && type != 9 && type != 18) return EFlvRead::kMalformed;  // filtered or unknown
  const uint32_t bodySize = GetU24BE(data + 1);
  if (GetU24BE(data + 8) != 0) return EFlvRead::kMalformed;  // stream id is always 0
  const size_t whole = 11u + bodySize + 4u;
  if (size < whole) return EFlvRead::kNeedMore;
  // With a 5-byte body the tag takes 11 + 5 + 4 = 20 bytes and its trailer must say 16.
  if (GetU32BE(data + 11 + bodySize) != 11u + bodySize) return EFlvRead::kMalformed;
  tag.type = type;
  tag.timestamp = GetU24BE(data + 4) | (uint32_t(data[7]) << 24);
  tag.data = data + 11;
  tag.size = bodySize;
  consumed = whole;
  return EFlvRead::kOk;
}

}  // namespace zarn
