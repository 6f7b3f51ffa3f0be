#include "rtmp/chunk_reader.h"

#include "base/byte_order.h"

#include <algorithm>

namespace zarn {
namespace {

constexpr uint32_t kExtendedMarker = 0xFFFFFF;
constexpr size_t kMessageHeaderSize[4] = {11, 7, 3, 0};
constexpr size_t kFirstBufferSize = 4096;

// Whether the first `available` (at most 4) bytes at data are those of value, big-endian.
bool StartsLike(const uint8_t* data, size_t available, uint32_t value) {
  for (size_t i = 0; i < available; ++i) {
    if (data[i] != static_cast<uint8_t>(value >> (24 - 8 * i))) return false;
  }
  return true;
}

}  // namespace

bool CChunkReader::SetChunkSize(uint32_t size) {
  if (size == 0 || size > kMaxChunkSize) return false;
  chunkSize_ = size;
  return true;
}

void CChunkReader::Abort(uint32_t chunkStreamId) {
  if (chunkStreamId < streams_.size()) Forget(streams_[chunkStreamId]);
  if (inBody_ && current_ == chunkStreamId) inBody_ = false;
}

void CChunkReader::Forget(SStream& stream) {
  if (stream.received > 0) --partialStreams_;
  stream.received = 0;
  stream.buffer.clear();
}

void CChunkReader::ReleaseIdleBuffers() {
  for (SStream& stream : streams_) {
    if (stream.received > 0 || stream.buffer.capacity() == 0) continue;
    bufferedBytes_ -= stream.buffer.capacity();
    std::vector<uint8_t>().swap(stream.buffer);
  }
}

// Doubles from a small start up to the message's length, so a declared length that never
// arrives costs nothing.
bool CChunkReader::Grow(SStream& stream, size_t needed) {
  const size_t capacity = stream.buffer.capacity();
  if (needed <= capacity) return true;
  const size_t wanted = std::max(needed, std::min<size_t>(stream.length, std::max(2 * capacity, kFirstBufferSize)));
  if (bufferedBytes_ - capacity + wanted > kMaxBufferedBytes) {
    ReleaseIdleBuffers();
    if (bufferedBytes_ - capacity + wanted > kMaxBufferedBytes) {
      limit_ = EChunkLimit::kBufferedBytes;
      return false;
    }
  }
  stream.buffer.reserve(wanted);
  bufferedBytes_ = bufferedBytes_ - capacity + stream.buffer.capacity();
  return true;
}

bool CChunkReader::Append(SStream& stream, const uint8_t* data, size_t size) {
  if (stream.received == 0) {
    if (partialStreams_ >= kMaxPartialStreams) {
      limit_ = EChunkLimit::kPartialStreams;
      return false;
    }
    ++partialStreams_;
  }
  if (!Grow(stream, stream.received + size)) return false;
  stream.buffer.insert(stream.buffer.end(), data, data + size);
  stream.received += static_cast<uint32_t>(size);
  return true;
}

CChunkReader::SStream& CChunkReader::StreamAt(uint32_t chunkStreamId) {
  if (chunkStreamId >= streams_.size()) streams_.resize(chunkStreamId + 1);
  return streams_[chunkStreamId];
}

int CChunkReader::ParseHeader(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned format = data[0] >> 6;
  uint32_t chunkStreamId = data[0] & 0x3F;
  size_t used = 1;
  if (chunkStreamId == 0) {
    if (size < 2) return 0;
    chunkStreamId = 64 + data[1];
    used = 2;
  } else if (chunkStreamId == 1) {
    if (size < 3) return 0;
    chunkStreamId = 64 + data[1] + 256u * data[2];
    used = 3;
  }
  if (size < used + kMessageHeaderSize[format]) return 0;
  const uint8_t* header = data + used;
  used += kMessageHeaderSize[format];

  SStream& stream = StreamAt(chunkStreamId);
  if (format == 3 && !stream.seen) return -1;  // nothing to repeat

  bool extended = stream.extended;
  uint32_t field = 0;
  if (format < 3) {
    field = GetU24BE(header);
    extended = field == kExtendedMarker;
  }
  uint32_t extendedValue = 0;
  const bool continuation = format == 3 && stream.received > 0;
  if (extended && !continuation) {
    if (size < used + 4) return 0;
    extendedValue = GetU32BE(data + used);
    used += 4;
  } else if (extended) {
    // The RTMP 1.0 specification repeats the extended timestamp on every type-3 chunk of the
    // message; some servers leave it out of continuation chunks (nginx with play_time_fix
    // off). There it is taken as present only when it repeats the first chunk's value or the
    // message's timestamp; anything else is the message's own data. Decided as soon as the
    // bytes at hand allow: a last chunk shorter than 4 bytes may be all that ever comes.
    const size_t available = std::min<size_t>(size - used, 4);
    const bool mayRepeat = StartsLike(data + used, available, stream.extendedValue) ||
                           StartsLike(data + used, available, stream.timestamp);
    if (mayRepeat && available < 4) return 0;
    if (mayRepeat) used += 4;
  }
  const uint32_t timeValue = extended ? extendedValue : field;

  if (format < 3) {
    // A new header in the middle of a message abandons that message.
    Forget(stream);
    stream.extended = extended;
    stream.extendedValue = extendedValue;
    if (format <= 1) {
      stream.length = GetU24BE(header + 3);
      stream.type = header[6];
    }
    if (format == 0) {
      stream.streamId = GetU32LE(header + 7);
      stream.timestamp = timeValue;
      stream.delta = timeValue;  // a following type-3 message repeats it as its delta
    } else {
      stream.delta = timeValue;
      stream.timestamp += timeValue;
    }
    stream.seen = true;
  } else if (!continuation) {
    if (extended) {
      stream.delta = extendedValue;
      stream.extendedValue = extendedValue;
    }
    stream.timestamp += stream.delta;
  }

  current_ = chunkStreamId;
  bodyLeft_ = std::min(chunkSize_, stream.length - stream.received);
  inBody_ = true;
  return static_cast<int>(used);
}

bool CChunkReader::Deliver(SStream& stream, uint32_t chunkStreamId, const uint8_t* data, IMessageHandler& handler) {
  SRtmpMessage message;
  message.chunkStreamId = chunkStreamId;
  message.type = stream.type;
  message.streamId = stream.streamId;
  message.timestamp = stream.timestamp;
  message.data = data;
  message.size = stream.length;
  // The bytes stay valid during the call: the buffer is cleared, not released.
  const bool more = handler.OnMessage(message);
  Forget(stream);
  return more;
}

EFeedResult CChunkReader::Feed(const uint8_t* data, size_t size, size_t& consumed, IMessageHandler& handler) {
  consumed = 0;
  for (;;) {
    if (!inBody_) {
      const int headerSize = ParseHeader(data + consumed, size - consumed);
      if (headerSize < 0) return EFeedResult::kMalformed;
      if (headerSize == 0) return EFeedResult::kNeedMore;
      consumed += static_cast<size_t>(headerSize);
      SStream& stream = streams_[current_];
      const size_t available = size - consumed;
      // The common case: a whole message in one chunk, already in the caller's buffer.
      if (stream.received == 0 && bodyLeft_ == stream.length && available >= bodyLeft_) {
        inBody_ = false;
        const uint8_t* body = data + consumed;
        consumed += bodyLeft_;
        if (!Deliver(stream, current_, body, handler)) return EFeedResult::kStopped;
        continue;
      }
    }
    SStream& stream = streams_[current_];
    const size_t take = std::min<size_t>(bodyLeft_, size - consumed);
    if (take > 0) {
      if (!Append(stream, data + consumed, take)) return EFeedResult::kOverLimit;
      bodyLeft_ -= static_cast<uint32_t>(take);
      consumed += take;
    }
    if (bodyLeft_ > 0) return EFeedResult::kNeedMore;
    inBody_ = false;
    if (stream.received == stream.length) {
      if (!Deliver(stream, current_, stream.buffer.data(), handler)) return EFeedResult::kStopped;
    }
  }
}

}  // namespace zarn
