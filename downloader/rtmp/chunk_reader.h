// Reassembles RTMP messages from the chunk stream (RTMP 1.0 specification, 5.3).
//
//   chunk = basic header (1-3 bytes: fmt, chunk stream id)
//         + message header (fmt 0: 11 bytes, 1: 7, 2: 3, 3: none)
//         + extended timestamp (4 bytes, when the 24-bit field is 0xFFFFFF;
//           repeated on type-3 chunks of such a message)
//         + up to "chunk size" bytes of the message
//
//   csid 2..63: one byte | csid 64..319: 0 then csid-64 | csid 64..65599: 1 then
//   (csid-64) low byte, high byte.
//
// The reader parses in place: a message that arrives whole in one chunk is handed out
// straight from the caller's buffer; only messages split over chunks are copied into the
// chunk stream's own reassembly buffer, which grows with the bytes that arrive (never from
// the declared length alone) and is kept for the stream's next message. Memory is bounded
// whatever the peer declares: all reassembly buffers together hold at most
// kMaxBufferedBytes (idle ones are given back before that counts as reached), and at most
// kMaxPartialStreams chunk streams may have a message under way; past either, Feed reports
// kOverLimit. A chunk may be longer than the caller's buffer: its body is taken piecewise.
// Used on the download thread only.
#pragma once

#include "rtmp/rtmp_message.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  // Return false to stop parsing (the reader keeps its place; Feed reports kStopped).
  virtual bool OnMessage(const SRtmpMessage& message) = 0;
};

enum class EFeedResult {
  kNeedMore,   // everything usable was consumed; call again with more bytes
  kStopped,    // the handler asked to stop
  kMalformed,  // the stream cannot be parsed any further
  kOverLimit   // a memory limit was reached (limitReached() says which)
};

enum class EChunkLimit { kNone, kBufferedBytes, kPartialStreams };

class CChunkReader {
 public:
  static constexpr uint32_t kDefaultChunkSize = 128;
  static constexpr uint32_t kMaxChunkSize = 0x7FFFFFFF;
  static constexpr uint32_t kMaxChunkStreamId = 65599;
  // A message is at most 16 MB; this holds a few of them under way at once.
  static constexpr size_t kMaxBufferedBytes = 64 << 20;
  static constexpr uint32_t kMaxPartialStreams = 64;

  // Feeds bytes; consumed tells how many were used (the rest must be fed again, followed
  // by more). Messages are handed to the handler as they complete.
  EFeedResult Feed(const uint8_t* data, size_t size, size_t& consumed, IMessageHandler& handler);

  // Takes effect for the next chunk header (the peer's Set Chunk Size message).
  bool SetChunkSize(uint32_t size);
  uint32_t chunkSize() const { return chunkSize_; }
  // Discards the partly received message of that chunk stream (Abort message).
  void Abort(uint32_t chunkStreamId);

  EChunkLimit limitReached() const { return limit_; }
  // Bytes allocated for reassembly across all chunk streams.
  size_t bufferedBytes() const { return bufferedBytes_; }

 private:
  struct SStream {
    bool seen = false;      // a header with a message length has been read
    bool extended = false;  // the last header carried an extended timestamp
    uint8_t type = 0;
    uint32_t streamId = 0;
    uint32_t length = 0;
    uint32_t timestamp = 0;
    uint32_t delta = 0;  // what a type-3 header adds for a new message
    uint32_t extendedValue = 0;
    uint32_t received = 0;        // bytes of the current message so far
    std::vector<uint8_t> buffer;  // those bytes, when the message came in pieces
  };

  // Parses one chunk header at data; 0 when more bytes are needed, -1 when malformed,
  // else the header length. On success current_ and bodyLeft_ describe the chunk.
  int ParseHeader(const uint8_t* data, size_t size);
  SStream& StreamAt(uint32_t chunkStreamId);
  bool Deliver(SStream& stream, uint32_t chunkStreamId, const uint8_t* data, IMessageHandler& handler);
  // Drops the stream's message under way, if any.
  void Forget(SStream& stream);
  // Appends a piece of body to the stream's buffer; false when a limit is reached.
  bool Append(SStream& stream, const uint8_t* data, size_t size);
  bool Grow(SStream& stream, size_t needed);
  void ReleaseIdleBuffers();

  uint32_t chunkSize_ = kDefaultChunkSize;
  std::vector<SStream> streams_;  // indexed by chunk stream id, grown on demand
  uint32_t current_ = 0;          // chunk stream of the chunk whose body is being read
  uint32_t bodyLeft_ = 0;         // body bytes of that chunk still to come
  bool inBody_ = false;
  size_t bufferedBytes_ = 0;     // capacity of all stream buffers
  uint32_t partialStreams_ = 0;  // streams whose received is above 0
  EChunkLimit limit_ = EChunkLimit::kNone;
};

}  // namespace zarn
