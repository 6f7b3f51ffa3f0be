#include "rtmp/chunk_writer.h"

#include "base/byte_order.h"

#include <algorithm>

namespace zarn {

void CChunkWriter::BasicHeader(std::vector<uint8_t>& out, unsigned format, uint32_t chunkStreamId) {
  const uint8_t top = static_cast<uint8_t>(format << 6);
  if (chunkStreamId >= 2 && chunkStreamId <= 63) {
    out.push_back(static_cast<uint8_t>(top | chunkStreamId));
  } else if (chunkStreamId >= 64 && chunkStreamId <= 319) {
    out.push_back(top);
    out.push_back(static_cast<uint8_t>(chunkStreamId - 64));
  } else {
    const uint32_t rest = chunkStreamId - 64;
    out.push_back(static_cast<uint8_t>(top | 1));
    out.push_back(static_cast<uint8_t>(rest & 0xFF));
    out.push_back(static_cast<uint8_t>(rest >> 8));
  }
}

void CChunkWriter::Write(std::vector<uint8_t>& out, uint32_t chunkStreamId, uint8_t type, uint32_t streamId,
                         uint32_t timestamp, const uint8_t* payload, uint32_t size) const {
  const bool extended = timestamp >= 0xFFFFFF;
  uint8_t header[11];
  PutU24BE(header, extended ? 0xFFFFFF : timestamp);
  PutU24BE(header + 3, size);
  header[6] = type;
  PutU32LE(header + 7, streamId);
  uint8_t extendedBytes[4];
  PutU32BE(extendedBytes, timestamp);

  BasicHeader(out, 0, chunkStreamId);
  out.insert(out.end(), header, header + sizeof header);
  if (extended) out.insert(out.end(), extendedBytes, extendedBytes + 4);
  uint32_t sent = 0;
  for (;;) {
    const uint32_t take = std::min(chunkSize_, size - sent);
    out.insert(out.end(), payload + sent, payload + sent + take);
    sent += take;
    if (sent >= size) break;
    BasicHeader(out, 3, chunkStreamId);
    if (extended) out.insert(out.end(), extendedBytes, extendedBytes + 4);
  }
}

}  // namespace zarn
