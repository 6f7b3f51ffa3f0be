#include "rtmp/chunk_reader.h"
#include "rtmp/chunk_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

struct SGot {
  uint32_t csid;
  uint8_t type;
  uint32_t streamId;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

// Collects messages; a Set Chunk Size message is applied to the reader at once, as the
// session does.
class CCollector : public IMessageHandler {
 public:
  explicit CCollector(CChunkReader& reader) : reader_(reader) {}
  bool OnMessage(const SRtmpMessage& m) override {
    if (m.type == 1 && m.size >= 4) {
      reader_.SetChunkSize(
          (uint32_t(m.data[0]) << 24 | uint32_t(m.data[1]) << 16 | uint32_t(m.data[2]) << 8 | m.data[3]) & 0x7FFFFFFF);
    }
    got.push_back({m.chunkStreamId, m.type, m.streamId, m.timestamp, std::vector<uint8_t>(m.data, m.data + m.size)});
    return true;
  }
  std::vector<SGot> got;

 private:
  CChunkReader& reader_;
};

// Feeds the bytes in pieces of the given size, keeping unconsumed bytes as a socket
// reader does; fails the test on a malformed stream.
std::vector<SGot> FeedInPieces(const std::vector<uint8_t>& bytes, size_t piece, CChunkReader& reader) {
  CCollector collector(reader);
  std::vector<uint8_t> pending;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    pending.insert(pending.end(), bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
    size_t consumed = 0;
    const EFeedResult result = reader.Feed(pending.data(), pending.size(), consumed, collector);
    EXPECT_NE(result, EFeedResult::kMalformed);
    pending.erase(pending.begin(), pending.begin() + consumed);
  }
  EXPECT_TRUE(pending.empty());
  return collector.got;
}

std::vector<uint8_t> Payload(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed);
  return data;
}

// Whatever the writer chunks, the reader gives back: csid encodings of 1, 2 and 3 bytes,
// extended timestamps (repeated on continuation chunks), chunk sizes, any read pattern.
TEST(ChunkReader, ReassemblesWhatTheWriterChunks) {
  struct SCase {
    uint32_t csid;
    uint32_t timestamp;
    size_t size;
    uint32_t chunkSize;
  };
  const SCase cases[] = {
      {2, 0, 0, 128},
      {3, 1000, 127, 128},
      {63, 0xFFFFFE, 128, 128},
      {64, 0xFFFFFF, 129, 128},
      {319, 0x12345678, 1000, 128},
      {320, 0xFFFFFFFF, 5000, 4096},
      {65599, 7, 70000, 1 << 20},
      {6, 0x01000000, 300000, 65536},
  };
  for (size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    std::vector<uint8_t> bytes;
    CChunkWriter writer;
    CChunkReader reader;
    uint32_t streamId = 1;
    for (const SCase& c : cases) {
      if (c.chunkSize != writer.chunkSize()) {
        uint8_t size[4] = {uint8_t(c.chunkSize >> 24), uint8_t(c.chunkSize >> 16), uint8_t(c.chunkSize >> 8),
                           uint8_t(c.chunkSize)};
        writer.Write(bytes, 2, 1, 0, 0, size, 4);
        writer.setChunkSize(c.chunkSize);
      }
      const std::vector<uint8_t> data = Payload(c.size, static_cast<uint8_t>(c.csid));
      writer.Write(bytes, c.csid, 9, streamId++, c.timestamp, data.data(), static_cast<uint32_t>(data.size()));
    }
    std::vector<SGot> got = FeedInPieces(bytes, piece, reader);
    std::vector<SGot> media;
    for (auto& m : got) {
      if (m.type == 9) media.push_back(m);
    }
    ASSERT_EQ(media.size(), std::size(cases)) << piece;
    for (size_t i = 0; i < media.size(); ++i) {
      EXPECT_EQ(media[i].csid, cases[i].csid) << i;
      EXPECT_EQ(media[i].timestamp, cases[i].timestamp) << i;
      EXPECT_EQ(media[i].streamId, i + 1) << i;
      EXPECT_EQ(media[i].data, Payload(cases[i].size, static_cast<uint8_t>(cases[i].csid))) << i;
    }
  }
}

// Header formats 1, 2 and 3 against a hand-made stream on csid 4:
//   fmt 0 ts 1000 len 2 type 8 sid 1 | fmt 3 (new message: delta = 1000) | fmt 2 delta 40 |
//   fmt 3 (delta 40 again) | fmt 1 delta 5, len 3, type 9
TEST(ChunkReader, AppliesDeltasOfHeaderTypes1To3) {
  const std::vector<uint8_t> bytes = {
      0x04, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x02, 0x08, 0x01, 0x00, 0x00, 0x00, 'a',  'b',  0xC4, 'c', 'd', 0x84, 0x00,
      0x00, 0x28, 'e',  'f',  0xC4, 'g',  'h',  0x44, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03, 0x09, 'i', 'j', 'k',
  };
  CChunkReader reader;
  const std::vector<SGot> got = FeedInPieces(bytes, 3, reader);
  ASSERT_EQ(got.size(), 5u);
  const uint32_t expected[] = {1000, 2000, 2040, 2080, 2085};
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].timestamp, expected[i]) << i;
  EXPECT_EQ(got[4].type, 9);
  EXPECT_EQ(got[4].streamId, 1u);
  EXPECT_EQ(got[4].data, std::vector<uint8_t>({'i', 'j', 'k'}));
}

// A 200-byte message with an extended timestamp in chunks of 128, the continuation chunk
// once with the repeated extended timestamp (as the RTMP 1.0 specification has it) and once without it.
TEST(ChunkReader, ReadsContinuationChunksWithAndWithoutTheRepeatedTimestamp) {
  const std::vector<uint8_t> data = Payload(200, 1);
  for (bool repeated : {true, false}) {
    std::vector<uint8_t> bytes = {0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 200,  0x09,
                                  0x01, 0x00, 0x00, 0x00, 0x01, 0x31, 0x2D, 0x00};  // 20000000 ms
    bytes.insert(bytes.end(), data.begin(), data.begin() + 128);
    bytes.push_back(0xC5);
    if (repeated) bytes.insert(bytes.end(), {0x01, 0x31, 0x2D, 0x00});
    bytes.insert(bytes.end(), data.begin() + 128, data.end());
    CChunkReader reader;
    const std::vector<SGot> got = FeedInPieces(bytes, 1 << 16, reader);
    ASSERT_EQ(got.size(), 1u) << repeated;
    EXPECT_EQ(got[0].timestamp, 20000000u);
    EXPECT_EQ(got[0].data, data) << repeated;
  }
}

// The last chunk of a message with an extended timestamp, shorter than the 4 bytes a repeated
// timestamp would take and sent without it, is the end of what the server sends for now: the
// message is delivered from those bytes alone. Where they could start the repeated timestamp,
// the next chunk settles it.
TEST(ChunkReader, DeliversAShortLastChunkWithoutTheRepeatedTimestamp) {
  struct SCase {
    const char* name;
    std::vector<uint8_t> tail;  // the message's bytes after the first 128
    bool followed;              // another message comes after it
  } cases[] = {
      {"one byte", {0x77}, false},
      {"two bytes", {0x77, 0x78}, false},
      {"three bytes, the first like the timestamp's", {0x01, 0x78, 0x79}, false},
      {"two bytes like the timestamp's start, then another message", {0x01, 0x31}, true},
  };
  for (const SCase& c : cases) {
    std::vector<uint8_t> data = Payload(128, 3);
    data.insert(data.end(), c.tail.begin(), c.tail.end());
    std::vector<uint8_t> bytes = {0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(data.size()),
                                  0x09, 0x01, 0x00, 0x00, 0x00, 0x01, 0x31,
                                  0x2D, 0x00};  // 20000000 ms
    bytes.insert(bytes.end(), data.begin(), data.begin() + 128);
    bytes.push_back(0xC5);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    if (c.followed) bytes.insert(bytes.end(), {0x44, 0x00, 0x00, 0x28, 0x00, 0x00, 0x01, 0x08, 0xAF});
    CChunkReader reader;
    const std::vector<SGot> got = FeedInPieces(bytes, 1 << 16, reader);
    ASSERT_EQ(got.size(), c.followed ? 2u : 1u) << c.name;
    EXPECT_EQ(got[0].timestamp, 20000000u) << c.name;
    EXPECT_EQ(got[0].data, data) << c.name;
  }
}

TEST(ChunkReader, AbortDropsThePartialMessage) {
  // 200 bytes announced on csid 4, 128 sent, then Abort(4), then a new 1-byte message.
  std::vector<uint8_t> bytes = {0x04, 0, 0, 0, 0, 0, 200, 0x08, 1, 0, 0, 0};
  bytes.insert(bytes.end(), 128, 0xEE);
  bytes.insert(bytes.end(), {0x02, 0, 0, 0, 0, 0, 4, 0x02, 0, 0, 0, 0, 0, 0, 0, 4});
  bytes.insert(bytes.end(), {0x04, 0, 0, 9, 0, 0, 1, 0x08, 1, 0, 0, 0, 0x77});
  CChunkReader reader;
  class CAborter : public IMessageHandler {
   public:
    explicit CAborter(CChunkReader& r) : reader(r) {}
    bool OnMessage(const SRtmpMessage& m) override {
      if (m.type == 2)
        reader.Abort(m.data[3]);
      else
        got.push_back(std::vector<uint8_t>(m.data, m.data + m.size));
      return true;
    }
    CChunkReader& reader;
    std::vector<std::vector<uint8_t>> got;
  } aborter(reader);
  size_t consumed = 0;
  EXPECT_EQ(reader.Feed(bytes.data(), bytes.size(), consumed, aborter), EFeedResult::kNeedMore);
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(aborter.got.size(), 1u);
  EXPECT_EQ(aborter.got[0], std::vector<uint8_t>({0x77}));
}

// A type-0 header on csid (2..319) announcing a message of length bytes, type 9.
std::vector<uint8_t> Announce(uint32_t csid, uint32_t length) {
  std::vector<uint8_t> header;
  if (csid < 64)
    header = {static_cast<uint8_t>(csid)};
  else
    header = {0, static_cast<uint8_t>(csid - 64)};
  const uint8_t rest[] = {0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0x09, 1, 0, 0, 0};
  header.insert(header.end(), rest, rest + sizeof rest);
  return header;
}

// Declared lengths cost nothing until bytes arrive, and the streams with a message under
// way are counted: one byte on each of many streams reaches that count, not gigabytes.
TEST(ChunkReader, CapsTheStreamsWithAMessageUnderWay) {
  CChunkReader reader;
  CCollector collector(reader);
  std::vector<uint8_t> bytes;
  for (uint32_t csid = 3; csid < 3 + CChunkReader::kMaxPartialStreams; ++csid) {
    const std::vector<uint8_t> header = Announce(csid, 0xFFFFFF);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.push_back(0xAB);
  }
  // chunk size 1: every announced message stays partial after its first byte
  ASSERT_TRUE(reader.SetChunkSize(1));
  size_t consumed = 0;
  EXPECT_EQ(reader.Feed(bytes.data(), bytes.size(), consumed, collector), EFeedResult::kNeedMore);
  EXPECT_LE(reader.bufferedBytes(), CChunkReader::kMaxPartialStreams * 4096u);
  const std::vector<uint8_t> oneMore = {0x02, 0, 0, 0, 0, 0, 10, 0x09, 1, 0, 0, 0, 0xCD};
  EXPECT_EQ(reader.Feed(oneMore.data(), oneMore.size(), consumed, collector), EFeedResult::kOverLimit);
  EXPECT_EQ(reader.limitReached(), EChunkLimit::kPartialStreams);
  EXPECT_TRUE(collector.got.empty());
}

// Four 16 MB messages under way fill the byte budget; a fifth does not fit. Once they are
// delivered their idle buffers give way to new messages. Each chunk stops one byte short of
// its message, so the message stays under way while other streams' chunks come.
TEST(ChunkReader, CapsTheBytesHeldAndGivesBackIdleBuffers) {
  const uint32_t length = 0xFFFFFF;
  const std::vector<uint8_t> body(length - 1, 0x5A);
  CChunkReader reader;
  ASSERT_TRUE(reader.SetChunkSize(length - 1));
  CCollector collector(reader);
  size_t consumed = 0;
  for (uint32_t csid = 3; csid < 7; ++csid) {
    std::vector<uint8_t> bytes = Announce(csid, length);
    bytes.insert(bytes.end(), body.begin(), body.end());  // all but the last byte
    ASSERT_EQ(reader.Feed(bytes.data(), bytes.size(), consumed, collector), EFeedResult::kNeedMore) << csid;
  }
  EXPECT_LE(reader.bufferedBytes(), CChunkReader::kMaxBufferedBytes);
  std::vector<uint8_t> fifth = Announce(7, length);
  fifth.insert(fifth.end(), 100000, 0x11);
  EXPECT_EQ(reader.Feed(fifth.data(), fifth.size(), consumed, collector), EFeedResult::kOverLimit);
  EXPECT_EQ(reader.limitReached(), EChunkLimit::kBufferedBytes);

  CChunkReader again;
  ASSERT_TRUE(again.SetChunkSize(length - 1));
  CCollector done(again);
  for (uint32_t csid = 3; csid < 8; ++csid) {
    std::vector<uint8_t> bytes = Announce(csid, length);
    bytes.insert(bytes.end(), body.begin(), body.end());
    ASSERT_EQ(again.Feed(bytes.data(), bytes.size(), consumed, done), EFeedResult::kNeedMore) << csid;
    const uint8_t last[] = {static_cast<uint8_t>(0xC0 | csid), 0x77};  // type-3 chunk, the last byte
    ASSERT_EQ(again.Feed(last, sizeof last, consumed, done), EFeedResult::kNeedMore) << csid;
  }
  ASSERT_EQ(done.got.size(), 5u);
  EXPECT_EQ(done.got[4].data.size(), length);
  EXPECT_EQ(done.got[4].data.back(), 0x77);
  EXPECT_LE(again.bufferedBytes(), CChunkReader::kMaxBufferedBytes);
}

TEST(ChunkReader, RefusesWhatCannotBeParsed) {
  CChunkReader reader;
  CCollector collector(reader);
  const uint8_t continuationFirst[] = {0xC7, 0x00};  // fmt 3 on a chunk stream never seen
  size_t consumed = 0;
  EXPECT_EQ(reader.Feed(continuationFirst, sizeof continuationFirst, consumed, collector), EFeedResult::kMalformed);
  EXPECT_FALSE(reader.SetChunkSize(0));
  EXPECT_TRUE(reader.SetChunkSize(0x7FFFFFFF));
  EXPECT_FALSE(reader.SetChunkSize(0x80000000u));
}

}  // namespace
}  // namespace zarn
