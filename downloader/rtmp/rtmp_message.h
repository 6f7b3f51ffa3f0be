// One complete RTMP message as the chunk reader hands it out, and the message type ids
// of the RTMP 1.0 specification (section 5.4 and 7.1).
#pragma once

#include <cstdint>

namespace zarn {

enum ERtmpType : uint8_t {
  kTypeSetChunkSize = 1,
  kTypeAbort = 2,
  kTypeAcknowledgement = 3,
  kTypeUserControl = 4,
  kTypeWindowAckSize = 5,
  kTypeSetPeerBandwidth = 6,
  kTypeAudio = 8,
  kTypeVideo = 9,
  kTypeDataAmf3 = 15,
  kTypeSharedObjectAmf3 = 16,
  kTypeCommandAmf3 = 17,
  kTypeDataAmf0 = 18,
  kTypeSharedObjectAmf0 = 19,
  kTypeCommandAmf0 = 20,
  kTypeAggregate = 22,
};

struct SRtmpMessage {
  uint32_t chunkStreamId = 0;
  uint8_t type = 0;
  uint32_t streamId = 0;
  uint32_t timestamp = 0;         // absolute, 32 bits, may wrap
  const uint8_t* data = nullptr;  // valid only during the handler call
  uint32_t size = 0;
};

}  // namespace zarn
