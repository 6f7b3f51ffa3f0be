#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "codec_heads.h"
#include "memory_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The writer goes to a real file through the write buffer where there is one (the Windows
// build), so patching bytes that already left the buffer is covered; elsewhere to memory.
#ifdef _WIN32
#include "win/buffered_file.h"

#include "sys/win.h"

#include <fstream>
#include <iterator>
#endif

namespace zarn {
namespace {

struct STag {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

struct SFlv {
  uint8_t flags = 0;
  std::vector<STag> tags;
  size_t size = 0;
};

// Walks the file checking the layout: signature, header size, PreviousTagSize after each tag.
SFlv ParseFlv(const std::vector<uint8_t>& bytes) {
  SFlv flv;
  flv.size = bytes.size();
  EXPECT_GE(bytes.size(), 13u);
  if (bytes.size() < 13) return flv;
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "FLV");
  EXPECT_EQ(bytes[3], 1);
  flv.flags = bytes[4];
  EXPECT_EQ(GetU32BE(&bytes[5]), 9u);
  EXPECT_EQ(GetU32BE(&bytes[9]), 0u);
  size_t at = 13;
  while (at < bytes.size()) {
    EXPECT_LE(at + 11, bytes.size());
    if (at + 11 > bytes.size()) break;
    const uint32_t size = GetU24BE(&bytes[at + 1]);
    EXPECT_LE(at + 11 + size + 4, bytes.size());
    if (at + 11 + size + 4 > bytes.size()) break;
    STag tag{bytes[at], GetU24BE(&bytes[at + 4]) | (uint32_t(bytes[at + 7]) << 24),
             std::vector<uint8_t>(bytes.begin() + at + 11, bytes.begin() + at + 11 + size)};
    EXPECT_EQ(GetU24BE(&bytes[at + 8]), 0u);
    EXPECT_EQ(GetU32BE(&bytes[at + 11 + size]), 11 + size);
    flv.tags.push_back(tag);
    at += 11 + size + 4;
  }
  return flv;
}

#ifdef _WIN32
class FlvWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + L"zarn_flv_writer_test_" + std::to_wstring(::GetCurrentProcessId()) + L".flv";
    ASSERT_EQ(file_.Create(path_), 0u);
  }
  void TearDown() override {
    file_.Close();
    ::DeleteFileW(path_.c_str());
  }
  SFlv Finish() {
    EXPECT_EQ(writer_.Finish(), 0u);
    EXPECT_EQ(file_.Close(), 0u);
    std::ifstream in(std::string(path_.begin(), path_.end()), std::ios::binary);
    return ParseFlv(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  std::wstring path_;
  CBufferedFile file_;
  CFlvWriter writer_{file_};
};
#else
class FlvWriterTest : public ::testing::Test {
 protected:
  SFlv Finish() {
    EXPECT_EQ(writer_.Finish(), 0u);
    return ParseFlv(sink_.bytes);
  }

  CMemorySink sink_;
  CFlvWriter writer_{sink_};
};
#endif

std::vector<uint8_t> Metadata(const char* prefix, double duration) {
  std::vector<uint8_t> bytes;
  CAmf0Writer amf(bytes);
  if (prefix != nullptr) amf.String(prefix);
  amf.String("onMetaData");
  SAmfValue values;
  values.kind = EAmfKind::EcmaArray;
  values.properties.emplace_back("width", SAmfValue::MakeNumber(320));
  if (duration >= 0) values.properties.emplace_back("duration", SAmfValue::MakeNumber(duration));
  amf.Value(values);
  return bytes;
}

SAmfValue MetadataValues(const STag& tag) {
  CAmf0Reader reader(tag.data.data(), tag.data.size());
  SAmfValue name;
  SAmfValue values;
  EXPECT_TRUE(reader.Read(name));
  EXPECT_EQ(name.text, "onMetaData");
  EXPECT_TRUE(reader.Read(values));
  return values;
}

const std::vector<uint8_t> kAvcConfig = {0x17, 0x00, 0, 0, 0, 1, 2, 3};
const std::vector<uint8_t> kAvcFrame = {0x27, 0x01, 0, 0, 0, 9, 9};
const std::vector<uint8_t> kAacFrame = {0xAF, 0x01, 5, 5};

TEST_F(FlvWriterTest, FillsMissingDurationAndFileSizeBehindOneHeader) {
  const std::vector<uint8_t> meta = Metadata("@setDataFrame", -1);
  ASSERT_EQ(writer_.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
  // Enough media to push the metadata out of the write buffer before it is patched.
  const std::vector<uint8_t> big(300000, 0x22);
  for (uint32_t i = 0; i < 8; ++i) {
    std::vector<uint8_t> frame = kAvcFrame;
    frame.insert(frame.end(), big.begin(), big.end());
    ASSERT_EQ(writer_.WriteMedia(9, 1000 + i * 40, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
  }
  ASSERT_EQ(writer_.WriteMedia(8, 1000 + 2500, kAacFrame.data(), 4), 0u);
  const std::vector<uint8_t> late = Metadata(nullptr, 99);
  ASSERT_EQ(writer_.WriteScript(4000, late.data(), static_cast<uint32_t>(late.size())), 0u);  // dropped

  const SFlv flv = Finish();
  EXPECT_EQ(flv.flags, 5);
  ASSERT_EQ(flv.tags.size(), 10u);
  EXPECT_EQ(flv.tags[0].type, 18);
  const SAmfValue values = MetadataValues(flv.tags[0]);
  ASSERT_NE(values.find("duration"), nullptr);
  EXPECT_DOUBLE_EQ(values.find("duration")->number, 2.5);
  ASSERT_NE(values.find("filesize"), nullptr);
  EXPECT_DOUBLE_EQ(values.find("filesize")->number, static_cast<double>(flv.size));
  EXPECT_EQ(values.find("width")->number, 320);
  EXPECT_EQ(flv.tags[1].timestamp, 0u);
  EXPECT_EQ(flv.tags[8].timestamp, 280u);
  EXPECT_EQ(flv.tags[9].type, 8);
}

// The server's duration is a promise (kept for the progress); the file says what it holds.
TEST_F(FlvWriterTest, DurationDescribesTheFileNotTheServersPromise) {
  const std::vector<uint8_t> meta = Metadata(nullptr, 12.5);
  ASSERT_EQ(writer_.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(8, 0, kAacFrame.data(), 4), 0u);
  ASSERT_EQ(writer_.WriteMedia(8, 0, nullptr, 0), 0u);  // empty messages are not tags
  ASSERT_EQ(writer_.WriteMedia(8, 23, kAacFrame.data(), 4), 0u);
  EXPECT_DOUBLE_EQ(writer_.durationFromMetadata(), 12.5);
  const SFlv flv = Finish();
  EXPECT_EQ(flv.flags, 4) << "the metadata named video, the stream carried audio only";
  ASSERT_EQ(flv.tags.size(), 3u);
  // To the end of the last frame, which lasts as long as the step before it: 23 + 23 ms.
  EXPECT_DOUBLE_EQ(MetadataValues(flv.tags[0]).find("duration")->number, 0.046);
  EXPECT_DOUBLE_EQ(MetadataValues(flv.tags[0]).find("filesize")->number, static_cast<double>(flv.size));
}

// Servers send codec configuration at 0 even when the media starts at 20000 s; the
// configuration must not become the time base.
TEST_F(FlvWriterTest, PlacesCodecConfigurationWithoutMovingTheTimeBase) {
  ASSERT_EQ(writer_.WriteMedia(9, 0, kAvcConfig.data(), static_cast<uint32_t>(kAvcConfig.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(9, 20000000, kAvcFrame.data(), static_cast<uint32_t>(kAvcFrame.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(9, 20000040, kAvcFrame.data(), static_cast<uint32_t>(kAvcFrame.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(9, 0, kAvcConfig.data(), static_cast<uint32_t>(kAvcConfig.size())), 0u);
  const SFlv flv = Finish();
  EXPECT_EQ(flv.flags, 1);
  ASSERT_EQ(flv.tags.size(), 5u);
  EXPECT_EQ(flv.tags[0].type, 18) << "a stream without metadata gets its own";
  EXPECT_DOUBLE_EQ(MetadataValues(flv.tags[0]).find("duration")->number, 0.08);
  EXPECT_EQ(flv.tags[1].timestamp, 0u);
  EXPECT_EQ(flv.tags[2].timestamp, 0u);
  EXPECT_EQ(flv.tags[3].timestamp, 40u);
  EXPECT_EQ(flv.tags[4].timestamp, 40u);
  EXPECT_EQ(flv.tags[4].data, kAvcConfig);
}

TEST_F(FlvWriterTest, WritesTimestampsPastTwentyFourBits) {
  ASSERT_EQ(writer_.WriteMedia(8, 5, kAacFrame.data(), 4), 0u);
  for (uint32_t t = 5; t < 0x01000000u + 5000; t += 50000)
    ASSERT_EQ(writer_.WriteMedia(8, t + 50000, kAacFrame.data(), 4), 0u);
  const SFlv flv = Finish();
  ASSERT_GT(flv.tags.size(), 300u);
  EXPECT_GE(flv.tags.back().timestamp, 0x01000000u);
  for (size_t i = 2; i < flv.tags.size(); ++i) {
    EXPECT_EQ(flv.tags[i].timestamp - flv.tags[i - 1].timestamp, 50000u) << i;
  }
}

// "@setDataFrame" names the metadata after it in a short or a long string; either way the
// file's first tag is that metadata, rewritten, and not a tag cut at the wrong offset.
TEST(FlvWriterScript, KeepsMetadataBehindSetDataFrameWhateverItsNameIsWrittenAs) {
  for (const bool longName : {false, true}) {
    SCOPED_TRACE(longName ? "long string" : "string");
    std::vector<uint8_t> body;
    CAmf0Writer amf(body);
    amf.String("@setDataFrame");
    if (longName) {
      const uint8_t name[] = {0x0C, 0, 0, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
      body.insert(body.end(), name, name + sizeof name);
    } else {
      amf.String("onMetaData");
    }
    SAmfValue values;
    values.kind = EAmfKind::EcmaArray;
    values.properties.emplace_back("width", SAmfValue::MakeNumber(320));
    amf.Value(values);
    CMemorySink sink;
    CFlvWriter writer(sink);
    ASSERT_EQ(writer.WriteScript(0, body.data(), static_cast<uint32_t>(body.size())), 0u);
    ASSERT_EQ(writer.WriteMedia(8, 0, kAacFrame.data(), 4), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const SFlv flv = ParseFlv(sink.bytes);
    ASSERT_EQ(flv.tags.size(), 2u);
    const SAmfValue kept = MetadataValues(flv.tags[0]);
    ASSERT_NE(kept.find("width"), nullptr);
    EXPECT_EQ(kept.find("width")->number, 320);
    EXPECT_NE(kept.find("filesize"), nullptr);
  }
}

// A tag's size field has 24 bits: a body that does not fit is never written with a cut size.
// The server's metadata that grows past it when rewritten gives way to the file's own.
TEST(FlvWriterScript, NeverWritesABodyPastTheTagSizeField) {
  struct SCase {
    const char* name;
    bool metadata;
    size_t size;  // of the body
  };
  const SCase cases[] = {
      {"metadata just under the limit, over it once rewritten", true, CFlvWriter::kMaxTagSize - 10},
      {"metadata over the limit", true, CFlvWriter::kMaxTagSize + 100},
      {"other script data over the limit", false, CFlvWriter::kMaxTagSize + 1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body;
    CAmf0Writer amf(body);
    amf.String(c.metadata ? "onMetaData" : "onCuePoint");
    SAmfValue values;
    values.kind = EAmfKind::EcmaArray;
    values.properties.emplace_back("duration", SAmfValue::MakeNumber(7.5));
    values.properties.emplace_back("padding", SAmfValue::MakeString(std::string(c.size - 60, 'x')));
    amf.Value(values);
    body.resize(c.size, 0);  // ends in padding after the values
    CMemorySink sink;
    CFlvWriter writer(sink);
    ASSERT_EQ(writer.WriteScript(0, body.data(), static_cast<uint32_t>(body.size())), 0u);
    ASSERT_EQ(writer.WriteMedia(8, 0, kAacFrame.data(), 4), 0u);
    ASSERT_EQ(writer.WriteMedia(8, 23, kAacFrame.data(), 4), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const SFlv flv = ParseFlv(sink.bytes);
    ASSERT_EQ(flv.tags.size(), 3u);
    EXPECT_LT(flv.tags[0].data.size(), 1000u) << "the file's own metadata";
    EXPECT_DOUBLE_EQ(MetadataValues(flv.tags[0]).find("duration")->number, 0.046);
    if (c.metadata) {
      EXPECT_DOUBLE_EQ(writer.durationFromMetadata(), 7.5) << "still counts for the progress";
    }
  }
}

// A full disk: whatever write fails, Finish leaves the file cut back to its last whole tag,
// with duration and filesize saying what is left, and reports the write's error.
TEST(FlvWriterDiskFull, CutsBackToTheLastWholeTagAndFinishesTheMetadata) {
  const std::vector<uint8_t> meta = Metadata(nullptr, 5);
  // Where the disk is full: in the header, in the metadata, in the first, and in a later frame.
  for (const size_t failFrom : {size_t{5}, size_t{40}, size_t{160}, size_t{1000}, size_t{3000}}) {
    SCOPED_TRACE(failFrom);
    CMemorySink sink;
    sink.failFrom = failFrom;
    CFlvWriter writer(sink);
    uint32_t error = writer.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size()));
    for (uint32_t t = 0; error == 0 && t < 2000; t += 40) {
      const std::vector<uint8_t> frame(100, static_cast<uint8_t>(t));
      std::vector<uint8_t> audio = kAacFrame;
      audio.insert(audio.end(), frame.begin(), frame.end());
      error = writer.WriteMedia(8, t, audio.data(), static_cast<uint32_t>(audio.size()));
    }
    EXPECT_EQ(error, CMemorySink::kDiskFull);
    EXPECT_EQ(writer.Finish(), CMemorySink::kDiskFull);
    if (!writer.hasMedia()) {
      EXPECT_LE(failFrom, 160u) << "media that was whole on disk is kept";
      continue;  // the download deletes a file without media
    }
    const SFlv flv = ParseFlv(sink.bytes);  // fails on a torn tag
    ASSERT_GE(flv.tags.size(), 2u);
    const SAmfValue values = MetadataValues(flv.tags[0]);
    EXPECT_DOUBLE_EQ(values.find("filesize")->number, static_cast<double>(sink.bytes.size()));
    EXPECT_DOUBLE_EQ(values.find("duration")->number, (flv.tags.back().timestamp + 40) / 1000.0);
  }
}

// The write that fails may be the sink's own (a buffer flushed between tags) and leave a
// torn tag that no write of the writer saw failing: Finish still cuts back to a whole tag.
TEST(FlvWriterDiskFull, CutsBackAfterAFailedFlushBetweenTags) {
  struct SCase {
    const char* name;
    size_t block;  // what the sink hands on at once
    size_t out;    // bytes of the failed flush that reached the disk
  };
  const SCase cases[] = {
      {"a block half out", 64, 5},
      {"nothing out at all (a full disk from the start)", 1 << 20, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMemorySink sink;
    sink.block = c.block;
    CFlvWriter writer(sink);
    for (uint32_t t = 0; t < 400; t += 40) ASSERT_EQ(writer.WriteMedia(8, t, kAacFrame.data(), 4), 0u);
    // The flush of the last block failed with some of its bytes out: the rest is lost.
    sink.bytes.resize(static_cast<size_t>(sink.durableSize()) + c.out);
    sink.failed = true;
    EXPECT_EQ(writer.Finish(), CMemorySink::kDiskFull);
    if (c.out == 0) {
      EXPECT_FALSE(writer.hasMedia()) << "the download deletes such a file";
      EXPECT_EQ(writer.bytesWritten(), 0u);
      continue;
    }
    const SFlv flv = ParseFlv(sink.bytes);  // fails on a torn tag
    ASSERT_GE(flv.tags.size(), 5u) << "the metadata and the frames that were out";
    const SAmfValue values = MetadataValues(flv.tags[0]);
    EXPECT_DOUBLE_EQ(values.find("duration")->number, (flv.tags.back().timestamp + 40) / 1000.0);
    EXPECT_DOUBLE_EQ(values.find("filesize")->number, static_cast<double>(sink.bytes.size()));
  }
}

// The metadata's codec ids say what the file holds: a FourCC's value for the extended codecs,
// the legacy id otherwise, whatever the server put there; a kind the file lacks keeps the
// server's value.
TEST_F(FlvWriterTest, MetadataCodecIdsDescribeTheFile) {
  std::vector<uint8_t> meta;
  CAmf0Writer amf(meta);
  amf.String("onMetaData");
  SAmfValue values;
  values.kind = EAmfKind::EcmaArray;
  values.properties.emplace_back("videocodecid", SAmfValue::MakeString("hvc1"));
  values.properties.emplace_back("audiocodecid", SAmfValue::MakeNumber(10));
  amf.Value(values);
  ASSERT_EQ(writer_.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
  const SCodecHeads& hevc = kOtherCodecs[0];
  ASSERT_EQ(writer_.WriteMedia(9, 0, hevc.videoConfig.data(), static_cast<uint32_t>(hevc.videoConfig.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(9, 0, hevc.key.data(), static_cast<uint32_t>(hevc.key.size())), 0u);
  const SFlv flv = Finish();
  const SAmfValue written = MetadataValues(flv.tags[0]);
  ASSERT_NE(written.find("videocodecid"), nullptr);
  EXPECT_EQ(written.find("videocodecid")->kind, EAmfKind::Number);
  EXPECT_DOUBLE_EQ(written.find("videocodecid")->number, 1752589105.0);  // 'hvc1'
  EXPECT_DOUBLE_EQ(written.find("audiocodecid")->number, 10.0) << "no audio: the server's value";
}

#ifdef _WIN32
TEST(BufferedFile, ReportsTheSystemErrorOfAnUncreatableFile) {
  CBufferedFile file;
  EXPECT_EQ(file.Create(L"Z:\\no\\such\\folder\\at\\all\\x.flv"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(file.isOpen());
}
#endif

}  // namespace
}  // namespace zarn
