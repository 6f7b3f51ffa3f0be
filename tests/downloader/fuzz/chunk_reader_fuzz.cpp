// libFuzzer target: the chunk reader fed a server's byte stream in pieces, as the player
// feeds it. Input: one byte choosing the piece size, then the stream. Checked beyond the
// sanitizers: what Feed leaves unconsumed is at most an incomplete chunk header, messages
// are at most 16 MB, the reassembly memory stays within its cap.
#include "base/byte_order.h"
#include "rtmp/chunk_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kLongestChunkHeader = 3 + 11 + 4;

// Applies Set Chunk Size and Abort as the player does.
class CHandler : public zarn::IMessageHandler {
 public:
  explicit CHandler(zarn::CChunkReader& reader) : reader_(reader) {}
  bool OnMessage(const zarn::SRtmpMessage& message) override {
    if (message.size > 0xFFFFFF) std::abort();
    if (message.size > 0) sum_ += message.data[0] + message.data[message.size - 1];  // touch both ends
    if (message.size >= 4 && message.type == 1) {
      if (!reader_.SetChunkSize(zarn::GetU32BE(message.data) & 0x7FFFFFFF)) return false;
    }
    if (message.size >= 4 && message.type == 2) reader_.Abort(zarn::GetU32BE(message.data));
    return true;
  }

 private:
  zarn::CChunkReader& reader_;
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const size_t kPieces[] = {1, 2, 3, 7, 16, 100, 1000, 65536};
  const size_t piece = kPieces[data[0] % 8];
  zarn::CChunkReader reader;
  CHandler handler(reader);
  std::vector<uint8_t> pending;
  for (size_t at = 1; at < size; at += piece) {
    const size_t take = piece < size - at ? piece : size - at;
    pending.insert(pending.end(), data + at, data + at + take);
    size_t consumed = 0;
    const zarn::EFeedResult result = reader.Feed(pending.data(), pending.size(), consumed, handler);
    if (consumed > pending.size()) std::abort();
    if (reader.bufferedBytes() > zarn::CChunkReader::kMaxBufferedBytes) std::abort();
    if (result != zarn::EFeedResult::kNeedMore) return 0;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (pending.size() >= kLongestChunkHeader) std::abort();
  }
  return 0;
}
