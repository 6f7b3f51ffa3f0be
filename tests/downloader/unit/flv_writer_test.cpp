#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "flv/flv_writer.h"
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

TEST_F(FlvWriterTest, KeepsAServersDurationAndFlagsWhatCame) {
  const std::vector<uint8_t> meta = Metadata(nullptr, 12.5);
  ASSERT_EQ(writer_.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
  ASSERT_EQ(writer_.WriteMedia(8, 0, kAacFrame.data(), 4), 0u);
  ASSERT_EQ(writer_.WriteMedia(8, 0, nullptr, 0), 0u);  // empty messages are not tags
  ASSERT_EQ(writer_.WriteMedia(8, 23, kAacFrame.data(), 4), 0u);
  EXPECT_DOUBLE_EQ(writer_.durationFromMetadata(), 12.5);
  const SFlv flv = Finish();
  EXPECT_EQ(flv.flags, 4) << "the metadata named video, the stream carried audio only";
  ASSERT_EQ(flv.tags.size(), 3u);
  EXPECT_DOUBLE_EQ(MetadataValues(flv.tags[0]).find("duration")->number, 12.5);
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
  ASSERT_EQ(flv.tags.size(), 4u);
  EXPECT_EQ(flv.tags[0].timestamp, 0u);
  EXPECT_EQ(flv.tags[1].timestamp, 0u);
  EXPECT_EQ(flv.tags[2].timestamp, 40u);
  EXPECT_EQ(flv.tags[3].timestamp, 40u);
  EXPECT_EQ(flv.tags[3].data, kAvcConfig);
}

TEST_F(FlvWriterTest, WritesTimestampsPastTwentyFourBits) {
  ASSERT_EQ(writer_.WriteMedia(8, 5, kAacFrame.data(), 4), 0u);
  for (uint32_t t = 5; t < 0x01000000u + 5000; t += 50000) ASSERT_EQ(writer_.WriteMedia(8, t + 50000, kAacFrame.data(), 4), 0u);
  const SFlv flv = Finish();
  ASSERT_GT(flv.tags.size(), 300u);
  EXPECT_GE(flv.tags.back().timestamp, 0x01000000u);
  for (size_t i = 1; i < flv.tags.size(); ++i) EXPECT_EQ(flv.tags[i].timestamp - flv.tags[i - 1].timestamp, 50000u) << i;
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
