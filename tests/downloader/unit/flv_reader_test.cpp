/*
 * Checks the FLV reader against files made by the writer, so both must agree on the layout.
 * WrittenFile makes a small file in memory, and ReadAll walks its header and then tag after tag
 * until the reader stops. The tests read that file whole, cut at every length and with single
 * bytes changed, telling an end that wants more bytes from one that is malformed.
 */
#include "flv/flv_reader.h"

#include "flv/flv_writer.h"
#include "memory_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

// The tags read before a stop are kept beside its reason, so a test can check both.
struct SRead {
  std::vector<SFlvTag> tags;
  EFlvRead end = EFlvRead::kOk;
};

// Every whole tag of bytes, and how the reading ended.
SRead ReadAll(const std::vector<uint8_t>& bytes) {
  SRead read;
  size_t at = 0, consumed = 0;
  read.end = CFlvReader::ReadHeader(bytes.data(), bytes.size(), consumed);
  if (read.end != EFlvRead::kOk) return read;
  for (at = consumed;;) {
    SFlvTag tag;
    // Consumed covers the tag and the size field behind it, so adding it to at lands on the next
    // tag.
    read.end = CFlvReader::ReadTag(bytes.data() + at, bytes.size() - at, tag, consumed);
    if (read.end != EFlvRead::kOk) return read;
    read.tags.push_back(tag);
    at += consumed;
  }
}

// One script tag and five pairs of video and audio, 11 tags in all. Video bodies grow from 100 to
// 104 bytes, which tells them apart.
std::vector<uint8_t> WrittenFile() {
  CMemorySink sink;
  CFlvWriter writer(sink);
  const uint8_t meta[] = {0x02, 0x00, 0x0a, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a',
                          't',  'a',  0x08, 0,   0,   0,   0,   0,   0,   9};
  writer.WriteScript(0, meta, sizeof meta);
  for (uint32_t i = 0; i < 5; ++i) {
    const std::vector<uint8_t> video(100 + i, 0x17);
    const std::vector<uint8_t> audio(10, 0xAF);
    writer.WriteMedia(9, 1000 + i * 40, video.data(), static_cast<uint32_t>(video.size()));
    writer.WriteMedia(8, 1000 + i * 40, audio.data(), static_cast<uint32_t>(audio.size()));
  }
  writer.Finish();
  return sink.bytes;
}

// What the writer wrote reads back tag by tag: the metadata first, then the media with the
// file's own timestamps.
TEST(FlvReader, ReadsBackWhatTheWriterWrote) {
  const std::vector<uint8_t> file = WrittenFile();
  const SRead read = ReadAll(file);
  // Reading has no separate result for a clean end: after the last tag no bytes are left, which
  // looks like a tag still to come.
  EXPECT_EQ(read.end, EFlvRead::kNeedMore) << "the end of the bytes";
  ASSERT_EQ(read.tags.size(), 11u);
  EXPECT_EQ(read.tags[0].type, 18);
  EXPECT_EQ(read.tags[1].type, 9);
  EXPECT_EQ(read.tags[1].timestamp, 0u);
  EXPECT_EQ(read.tags[1].size, 100u);
  // Tag 9 is the fifth video frame, written at 1160; the first media at 1000 became 0, which
  // leaves 160.
  EXPECT_EQ(read.tags[9].timestamp, 160u);
  EXPECT_EQ(read.tags[10].type, 8);
}

// A file cut anywhere (a killed download) reads up to its last whole tag and no further.
TEST(FlvReader, AFileCutShortEndsAtItsLastWholeTag) {
  const std::vector<uint8_t> file = WrittenFile();
  const size_t whole = ReadAll(file).tags.size();
  size_t previous = 0;
  // Starts at 0 bytes, so cuts inside the header are covered too, and runs up to the whole file.
  for (size_t length = 0; length <= file.size(); ++length) {
    const SRead read = ReadAll(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    ASSERT_EQ(read.end, EFlvRead::kNeedMore) << length;
    ASSERT_GE(read.tags.size(), previous) << length;
    previous = read.tags.size();
  }
  EXPECT_EQ(previous, whole);
}

TEST(FlvReader, RefusesWhatIsNoFileOfOurs) {
  const std::vector<uint8_t> file = WrittenFile();
  // Offsets follow the layout: 9 header bytes and a 4-byte size put the first tag at 13, and its
  // stream id lies 8 bytes further on.
  struct SCase {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"not FLV", 0, 'G'},
      {"version 2", 3, 2},
      {"header offset 8", 8, 8},
      {"PreviousTagSize0 not 0", 12, 1},
      {"a tag of unknown type", 13, 7},
      {"a stream id", 13 + 8, 1},
  };
  for (const SCase& c : cases) {
    std::vector<uint8_t> bad = file;
    bad[c.at] = c.value;
    EXPECT_EQ(ReadAll(bad).end, EFlvRead::kMalformed) << c.what;
  }
  std::vector<uint8_t> bad = file;
  // The last tag is audio with 10 bytes of body, so the field holds 11 + 10 = 21, and the flipped
  // bit makes it 20.
  bad[bad.size() - 1] ^= 1;  // the last PreviousTagSize
  const SRead read = ReadAll(bad);
  EXPECT_EQ(read.end, EFlvRead::kMalformed);
  EXPECT_EQ(read.tags.size(), ReadAll(file).tags.size() - 1) << "what came before stays";
}

}  // namespace
}  // namespace zarn
