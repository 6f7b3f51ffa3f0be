// Splits outgoing RTMP messages into chunks (RTMP 1.0 specification, 5.3): the first
// chunk with a type-0 header, the rest with type-3 headers, each repeating the extended
// timestamp when the message needs one. We send only small control and command messages,
// so every message gets a full header. Used on the download thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace zarn {

class CChunkWriter {
 public:
  static constexpr uint32_t kDefaultChunkSize = 128;

  // Appends the chunks of one message to out.
  void Write(std::vector<uint8_t>& out, uint32_t chunkStreamId, uint8_t type, uint32_t streamId, uint32_t timestamp,
             const uint8_t* payload, uint32_t size) const;

  void setChunkSize(uint32_t size) { chunkSize_ = size; }
  uint32_t chunkSize() const { return chunkSize_; }

 private:
  static void BasicHeader(std::vector<uint8_t>& out, unsigned format, uint32_t chunkStreamId);

  uint32_t chunkSize_ = kDefaultChunkSize;
};

}  // namespace zarn
