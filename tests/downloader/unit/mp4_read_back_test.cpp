#include "base/byte_order.h"
#include "memory_sink.h"
#include "memory_source.h"
#include "mp4/mp4_read_back.h"
#include "mp4/mp4_writer.h"
#include "mp4_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zarn {
namespace {

// An SPS of 1280x720 (High profile), for a configuration the writer takes.
const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb, 0x01, 0x10, 0x00,
                                   0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x83, 0x19, 0x60};

std::vector<uint8_t> AvcConfigTag() {
  std::vector<uint8_t> tag = {0x17, 0x00, 0, 0, 0, 1, kSps[1], kSps[2], 0x1f, 0xFF, 0xE1, 0};
  tag.push_back(static_cast<uint8_t>(kSps.size()));
  for (uint8_t byte : kSps) tag.push_back(byte);
  for (uint8_t byte : {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB}) tag.push_back(byte);
  return tag;
}

struct STag {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
  bool operator==(const STag& other) const {
    return type == other.type && timestamp == other.timestamp && data == other.data;
  }
};

void PrintTo(const STag& tag, std::ostream* out) {
  *out << "type " << int(tag.type) << " at " << tag.timestamp << ", " << tag.data.size() << " B";
}

const std::vector<uint8_t> kMetadata = {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 5};

// What the writer is given: configurations, then 4 s of video (40 ms a frame, a keyframe
// every 25, composition offsets including a negative one) and AAC every 23 ms.
std::vector<STag> Stream(bool video, bool audio) {
  std::vector<STag> tags;
  if (video) tags.push_back({9, 0, AvcConfigTag()});
  if (audio) tags.push_back({8, 0, {0xAF, 0x00, 0x12, 0x10}});
  uint32_t audioTime = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t time = i * 40;
    if (video) {
      const int32_t composition = i % 3 == 0 ? 80 : i % 3 == 1 ? -40 : 0;
      std::vector<uint8_t> frame = {uint8_t(i % 25 == 0 ? 0x17 : 0x27), 0x01, 0, 0, 0};
      PutU24BE(&frame[2], static_cast<uint32_t>(composition) & 0xFFFFFF);
      frame.resize(5 + 200 + i, uint8_t(i));
      tags.push_back({9, time, frame});
    }
    while (audio && audioTime <= time) {
      std::vector<uint8_t> frame = {0xAF, 0x01};
      frame.resize(2 + 90, uint8_t(audioTime));
      tags.push_back({8, audioTime, frame});
      audioTime += 23;
    }
  }
  return tags;
}

std::vector<uint8_t> Written(const std::vector<STag>& tags, bool keepMetadata = true) {
  CMemorySink sink;
  CMp4Writer writer(sink, "title");
  if (keepMetadata) writer.KeepStreamMetadata(kMetadata.data(), uint32_t(kMetadata.size()));
  for (const STag& tag : tags) {
    EXPECT_EQ(writer.WriteMedia(tag.type, tag.timestamp, tag.data.data(), uint32_t(tag.data.size())), 0u);
  }
  EXPECT_EQ(writer.Finish(), 0u);
  return sink.bytes;
}

struct SReadBack {
  EReadBack kind = EReadBack::kNoMovie;
  std::vector<STag> tags;
  uint64_t wholeEnd = 0;
  uint32_t error = 0;
};

SReadBack ReadBack(const std::vector<uint8_t>& file) {
  CMemorySource source(file);
  CMp4ReadBack reader(source);
  SReadBack read;
  read.kind = reader.Open(read.error);
  if (read.kind != EReadBack::kFragments) return read;
  SReadBackTag tag;
  while (reader.Next(tag)) read.tags.push_back({tag.type, tag.timestamp, tag.data});
  read.error = reader.error();
  read.wholeEnd = reader.wholeEnd();
  return read;
}

// The tags of one type, in order.
std::vector<STag> OfType(const std::vector<STag>& tags, uint8_t type) {
  std::vector<STag> of;
  for (const STag& tag : tags) {
    if (tag.type == type) of.push_back(tag);
  }
  return of;
}

TEST(Mp4ReadBackTest, GivesBackTheMetadataConfigurationsAndEveryFrameAsSent) {
  for (const auto& kinds : {std::make_pair(true, true), std::make_pair(true, false), std::make_pair(false, true)}) {
    const std::vector<STag> sent = Stream(kinds.first, kinds.second);
    const SReadBack read = ReadBack(Written(sent));
    ASSERT_EQ(read.kind, EReadBack::kFragments);
    EXPECT_EQ(read.error, 0u);
    ASSERT_FALSE(read.tags.empty());
    EXPECT_EQ(read.tags[0], (STag{18, 0, kMetadata}));
    for (uint8_t type : {8, 9}) EXPECT_EQ(OfType(read.tags, type), OfType(sent, type)) << int(type);
    // A fragment's messages in decode order: times never go back by more than a frame.
    for (size_t i = 2; i < read.tags.size(); ++i) EXPECT_LE(read.tags[i - 1].timestamp, read.tags[i].timestamp + 40);
  }
}

TEST(Mp4ReadBackTest, AFileCutShortEndsAtItsLastWholeFragment) {
  const std::vector<STag> sent = Stream(true, true);
  const std::vector<uint8_t> file = Written(sent);
  const SReadBack whole = ReadBack(file);
  std::vector<test::SBox> top;
  ASSERT_TRUE(test::Boxes(file, 0, file.size(), top));
  std::vector<size_t> fragmentEnds;
  for (size_t i = 0; i + 1 < top.size(); ++i) {
    if (top[i].type == "moof" && top[i + 1].type == "mdat") fragmentEnds.push_back(top[i + 1].end);
  }
  ASSERT_GE(fragmentEnds.size(), 3u);
  size_t lastCount = 0;
  for (size_t cut = top[1].end; cut <= file.size(); cut += 97) {
    std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut));
    const SReadBack read = ReadBack(part);
    ASSERT_EQ(read.kind, EReadBack::kFragments) << cut;
    EXPECT_EQ(read.error, 0u);
    size_t expectedEnd = top[1].end;  // the moov's
    for (size_t end : fragmentEnds) {
      if (end <= cut) expectedEnd = end;
    }
    EXPECT_EQ(read.wholeEnd, expectedEnd) << cut;
    ASSERT_LE(read.tags.size(), whole.tags.size());
    EXPECT_TRUE(std::equal(read.tags.begin(), read.tags.end(), whole.tags.begin())) << cut;
    EXPECT_GE(read.tags.size(), lastCount);
    lastCount = read.tags.size();
  }
  EXPECT_EQ(lastCount, whole.tags.size());
}

// Overwrites the first occurrence of `from` in the file's bytes.
void Replace(std::vector<uint8_t>& file, const std::string& from, const std::string& to) {
  auto at = std::search(file.begin(), file.end(), from.begin(), from.end());
  ASSERT_NE(at, file.end()) << from;
  std::copy(to.begin(), to.end(), at);
}

TEST(Mp4ReadBackTest, FilesThatCannotBeContinued) {
  const std::vector<uint8_t> file = Written(Stream(true, true));
  std::vector<test::SBox> top;
  ASSERT_TRUE(test::Boxes(file, 0, file.size(), top));
  ASSERT_EQ(top[1].type, "moov");
  struct SCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    EReadBack kind;
  };
  const SCase cases[] = {
      {"nothing but the ftyp", [&](std::vector<uint8_t>& f) { f.resize(top[0].end); }, EReadBack::kNoMovie},
      {"the moov cut short", [&](std::vector<uint8_t>& f) { f.resize(top[1].end - 1); }, EReadBack::kNoMovie},
      {"a moof before any moov", [&](std::vector<uint8_t>& f) { Replace(f, "moov", "free"); }, EReadBack::kNoMovie},
      {"a moov without mvex (samples in the moov)", [&](std::vector<uint8_t>& f) { Replace(f, "mvex", "free"); },
       EReadBack::kFinished},
      {"a codec not read back", [&](std::vector<uint8_t>& f) { Replace(f, "avc1", "hvc1"); }, EReadBack::kOtherCodecs},
      {"MPEG audio in mp4a",
       [&](std::vector<uint8_t>& f) {
         const auto at = std::search(f.begin(), f.end(), std::begin("esds"), std::begin("esds") + 4);
         ASSERT_NE(at, f.end());
         // esds: version/flags, ES_Descriptor header and fields, DecoderConfig header: object type.
         auto object = std::find(at + 8, f.end(), uint8_t{0x40});
         ASSERT_NE(object, f.end());
         *object = 0x6B;
       },
       EReadBack::kOtherCodecs},
      {"a track of no handler", [&](std::vector<uint8_t>& f) { Replace(f, "soun", "text"); }, EReadBack::kOtherCodecs},
      {"the moov larger than the file", [&](std::vector<uint8_t>& f) { PutU32BE(&f[top[1].start], 0x7FFFFFF0); },
       EReadBack::kNoMovie},
  };
  for (const SCase& c : cases) {
    std::vector<uint8_t> changed = file;
    c.change(changed);
    EXPECT_EQ(ReadBack(changed).kind, c.kind) << c.name;
  }
}

TEST(Mp4ReadBackTest, AMalformedFragmentEndsTheFileBeforeIt) {
  const std::vector<uint8_t> file = Written(Stream(true, true));
  const SReadBack whole = ReadBack(file);
  std::vector<test::SBox> top;
  ASSERT_TRUE(test::Boxes(file, 0, file.size(), top));
  size_t second = 0;  // the second moof
  for (size_t i = 0, moofs = 0; i < top.size(); ++i) {
    if (top[i].type == "moof" && ++moofs == 2) second = i;
  }
  ASSERT_NE(second, 0u);
  SReadBack first;
  {
    std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<ptrdiff_t>(top[second].start));
    first = ReadBack(part);
  }
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"a trun's sample count past its box",
       [&](std::vector<uint8_t>& f) {
         const auto at =
             std::search(f.begin() + top[second].start, f.end(), std::begin("trun"), std::begin("trun") + 4);
         PutU32BE(&*(at + 8), 0x00FFFFFF);
       }},
      {"no tfdt",
       [&](std::vector<uint8_t>& f) {
         const auto at =
             std::search(f.begin() + top[second].start, f.end(), std::begin("tfdt"), std::begin("tfdt") + 4);
         std::copy_n("free", 4, at);
       }},
      {"an mdat that is something else",
       [&](std::vector<uint8_t>& f) {
         std::copy_n("free", 4, f.begin() + static_cast<ptrdiff_t>(top[second + 1].start + 4));
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> changed = file;
    c.change(changed);
    const SReadBack read = ReadBack(changed);
    ASSERT_EQ(read.kind, EReadBack::kFragments) << c.name;
    EXPECT_EQ(read.tags, first.tags) << c.name;
    EXPECT_EQ(read.wholeEnd, top[second].start) << c.name;
  }
  EXPECT_LT(first.tags.size(), whole.tags.size());
}

TEST(Mp4ReadBackTest, AFileWithoutTheStreamsMetadataGivesNone) {
  const SReadBack read = ReadBack(Written(Stream(true, true), false));
  ASSERT_EQ(read.kind, EReadBack::kFragments);
  ASSERT_FALSE(read.tags.empty());
  EXPECT_EQ(read.tags[0].type, 9);
  EXPECT_EQ(read.tags[0].data, AvcConfigTag());
}

}  // namespace
}  // namespace zarn
