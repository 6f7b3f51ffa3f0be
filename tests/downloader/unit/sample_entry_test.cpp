// The sample entries of the extended codecs, box by box, from the bytes an encoder sends.
#include "base/byte_order.h"
#include "memory_sink.h"
#include "mp4/mp4_writer.h"
#include "mp4/picture_size.h"
#include "mp4_reader.h"
#include "mp4/sample_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarn {
namespace {

// x265's configuration record of a 202x118 picture (coded 208x120, cropped by the
// conformance window), its VPS, SPS and PPS.
const std::vector<uint8_t> kHvcC202x118 = {
    0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3c, 0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8,
    0x00, 0x00, 0x0f, 0x03, 0x20, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00,
    0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x95, 0x94, 0x09, 0x21, 0x00, 0x01, 0x00, 0x2a,
    0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3c, 0xa0,
    0x1a, 0x20, 0x20, 0x72, 0x4d, 0x96, 0x56, 0x54, 0xa4, 0xc2, 0xf0, 0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80,
    0x00, 0x00, 0x0c, 0x84, 0x22, 0x00, 0x01, 0x00, 0x06, 0x44, 0x01, 0xc0, 0x73, 0xc1, 0x89};
// libaom's record of a 202x118 picture: four bytes, then the sequence header OBU.
const std::vector<uint8_t> kAv1C202x118 = {0x81, 0x00, 0x0c, 0x00, 0x0a, 0x0a, 0x00, 0x00,
                                           0x00, 0x03, 0xb6, 0x4f, 0x53, 0x6b, 0xe4, 0x01};
// libvpx's record as the vpcC box holds it (version 1, flags 0 in front), and the start of
// its first key frame (202x118).
const std::vector<uint8_t> kVpcC = {0x01, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x82, 0x02, 0x02, 0x02, 0x00, 0x00};
const std::vector<uint8_t> kVp9KeyFrame202x118 = {0x82, 0x49, 0x83, 0x42, 0x00, 0x0c, 0x90, 0x07,
                                                  0x56, 0x06, 0x38, 0x24, 0x1c, 0x18, 0x4a, 0x00};
// libopus' identification header: stereo, pre-skip 312, input 48 kHz, gain 0, family 0.
const std::vector<uint8_t> kOpusHead = {0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 0x01, 0x02,
                                        0x38, 0x01, 0x80, 0xbb, 0x00, 0x00, 0x00, 0x00, 0x00};

std::vector<uint8_t> Tag(std::vector<uint8_t> head, const std::vector<uint8_t>& body) {
  head.insert(head.end(), body.begin(), body.end());
  return head;
}
std::vector<uint8_t> VideoStart(const char* fourcc, const std::vector<uint8_t>& body) {
  return Tag({0x90, uint8_t(fourcc[0]), uint8_t(fourcc[1]), uint8_t(fourcc[2]), uint8_t(fourcc[3])}, body);
}

// The sample entry the codec's configuration tag gives, as stsd holds it.
std::vector<uint8_t> EntryOf(EMediaKind kind, const std::vector<uint8_t>& tagBytes, STrackFormat& format,
                             const std::vector<uint8_t>& keyFrame = {}) {
  SMediaTag tag;
  EXPECT_TRUE(ReadMediaTag(kind, tagBytes.data(), static_cast<uint32_t>(tagBytes.size()), tag));
  EXPECT_TRUE(ReadTrackFormat(tag, tagBytes.data(), static_cast<uint32_t>(tagBytes.size()), format));
  if (!keyFrame.empty()) ReadFrameFormat(format, keyFrame.data(), static_cast<uint32_t>(keyFrame.size()));
  std::vector<uint8_t> bytes;
  CBoxWriter box(bytes);
  WriteSampleEntry(box, format);
  return bytes;
}

std::string TypeAt(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 8 <= bytes.size() ? std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4) : "";
}

TEST(SampleEntryTest, VideoEntriesHoldTheSequenceStartAndThePictureSize) {
  struct SCase {
    const char* name;
    std::vector<uint8_t> tag;
    std::vector<uint8_t> keyFrame;
    const char* entry;
    const char* configBox;
    std::vector<uint8_t> configBody;  // after the box header
  };
  std::vector<uint8_t> vpcCBody = kVpcC;  // version 1 and flags 0, then the record
  const SCase cases[] = {
      {"hevc", VideoStart("hvc1", kHvcC202x118), {}, "hvc1", "hvcC", kHvcC202x118},
      {"legacy hevc", Tag({0x1C, 0x00, 0, 0, 0}, kHvcC202x118), {}, "hvc1", "hvcC", kHvcC202x118},
      {"av1", VideoStart("av01", kAv1C202x118), {}, "av01", "av1C", kAv1C202x118},
      // The record without its OBUs: the size comes from the key frame's sequence header.
      {"av1 from frame",
       VideoStart("av01", {kAv1C202x118.begin(), kAv1C202x118.begin() + 4}),
       {0x12, 0x00, 0x0a, 0x0a, 0x00, 0x00, 0x00, 0x03, 0xb6, 0x4f, 0x53, 0x6b, 0xe4, 0x01},
       "av01",
       "av1C",
       {kAv1C202x118.begin(), kAv1C202x118.begin() + 4}},
      {"vp9", VideoStart("vp09", kVpcC), kVp9KeyFrame202x118, "vp09", "vpcC", vpcCBody},
      {"vp9 bare record", VideoStart("vp09", {kVpcC.begin() + 4, kVpcC.end()}), kVp9KeyFrame202x118, "vp09", "vpcC",
       vpcCBody},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    STrackFormat format;
    const std::vector<uint8_t> entry = EntryOf(EMediaKind::Video, c.tag, format, c.keyFrame);
    ASSERT_EQ(TypeAt(entry, 0), c.entry);
    ASSERT_EQ(GetU32BE(&entry[0]), entry.size());
    EXPECT_EQ(GetU16BE(&entry[8 + 6]), 1u);  // data reference index
    EXPECT_EQ(GetU16BE(&entry[8 + 24]), 202u);
    EXPECT_EQ(GetU16BE(&entry[8 + 26]), 118u);
    EXPECT_EQ(format.width, 202u);
    EXPECT_EQ(format.height, 118u);
    const size_t config = 8 + 78;  // the visual entry's fields
    ASSERT_EQ(TypeAt(entry, config), c.configBox);
    ASSERT_EQ(GetU32BE(&entry[config]), entry.size() - config);  // the last box of the entry
    EXPECT_EQ(std::vector<uint8_t>(entry.begin() + config + 8, entry.end()), c.configBody);
  }
}

TEST(SampleEntryTest, OpusEntryHoldsTheIdentificationHeaderBigEndian) {
  struct SCase {
    std::vector<uint8_t> head;
    uint16_t channels;
    std::vector<uint8_t> dOps;
  };
  std::vector<uint8_t> surround = kOpusHead;  // 6 channels, family 1: its mapping table follows
  surround[9] = 6;
  surround[18] = 1;
  surround.insert(surround.end(), {4, 2, 0, 4, 1, 2, 3, 5});
  const SCase cases[] = {
      {kOpusHead, 2, {0x00, 0x02, 0x01, 0x38, 0x00, 0x00, 0xbb, 0x80, 0x00, 0x00, 0x00}},
      {surround, 6, {0x00, 0x06, 0x01, 0x38, 0x00, 0x00, 0xbb, 0x80, 0x00, 0x00, 0x01, 4, 2, 0, 4, 1, 2, 3, 5}},
  };
  for (const SCase& c : cases) {
    STrackFormat format;
    const std::vector<uint8_t> entry = EntryOf(EMediaKind::Audio, Tag({0x90, 'O', 'p', 'u', 's'}, c.head), format);
    ASSERT_EQ(TypeAt(entry, 0), "Opus");
    ASSERT_EQ(GetU32BE(&entry[0]), entry.size());
    EXPECT_EQ(GetU16BE(&entry[8 + 16]), c.channels);
    EXPECT_EQ(GetU16BE(&entry[8 + 18]), 16u);
    EXPECT_EQ(GetU32BE(&entry[8 + 24]), 48000u << 16);
    ASSERT_EQ(TypeAt(entry, 36), "dOps");
    EXPECT_EQ(std::vector<uint8_t>(entry.begin() + 36 + 8, entry.end()), c.dOps);
  }
}

// A record that is not one is refused (the download then fails clearly), and none is read
// past its end, however short.
TEST(SampleEntryTest, MalformedRecordsAreRefusedAndNeverReadPastTheirEnd) {
  struct SCase {
    const char* name;
    EMediaKind kind;
    std::vector<uint8_t> tag;
  };
  std::vector<uint8_t> notOpus = kOpusHead;
  notOpus[0] = 'X';
  std::vector<uint8_t> shortTable = kOpusHead;
  shortTable[18] = 1;  // family 1 without its table
  const SCase cases[] = {
      {"hvcC version", EMediaKind::Video,
       VideoStart("hvc1", {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})},
      {"hvcC short", EMediaKind::Video, VideoStart("hvc1", {kHvcC202x118.begin(), kHvcC202x118.begin() + 22})},
      {"av1C marker", EMediaKind::Video, VideoStart("av01", {0x01, 0, 0, 0})},
      {"vpcC short", EMediaKind::Video, VideoStart("vp09", {0, 10, 0x82, 2, 2})},
      {"OpusHead magic", EMediaKind::Audio, Tag({0x90, 'O', 'p', 'u', 's'}, notOpus)},
      {"OpusHead table", EMediaKind::Audio, Tag({0x90, 'O', 'p', 'u', 's'}, shortTable)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    SMediaTag tag;
    ASSERT_TRUE(ReadMediaTag(c.kind, c.tag.data(), static_cast<uint32_t>(c.tag.size()), tag));
    STrackFormat format;
    EXPECT_FALSE(ReadTrackFormat(tag, c.tag.data(), static_cast<uint32_t>(c.tag.size()), format));
  }
  // Each size reader on every prefix of its input: the sanitizers catch a read past it.
  uint32_t width = 0;
  uint32_t height = 0;
  const uint32_t spsEnd = 23 + 29 + 47;  // the VPS and SPS arrays; the PPS after them is not read
  for (uint32_t size = 0; size < spsEnd; ++size) {
    std::vector<uint8_t> cut(kHvcC202x118.begin(), kHvcC202x118.begin() + size);
    EXPECT_FALSE(ReadHevcPictureSize(cut.data(), size, width, height)) << size;
  }
  for (uint32_t size = 0; size + 4 < kAv1C202x118.size(); ++size) {
    std::vector<uint8_t> cut(kAv1C202x118.begin() + 4, kAv1C202x118.begin() + 4 + size);
    EXPECT_FALSE(ReadAv1PictureSize(cut.data(), size, width, height)) << size;
  }
  for (uint32_t size = 0; size < 9; ++size) {
    std::vector<uint8_t> cut(kVp9KeyFrame202x118.begin(), kVp9KeyFrame202x118.begin() + size);
    EXPECT_FALSE(ReadVp9PictureSize(cut.data(), size, width, height)) << size;
  }
  EXPECT_EQ(width, 0u);  // nothing half-read was stored
  // An inter frame holds no size.
  std::vector<uint8_t> inter = kVp9KeyFrame202x118;
  inter[0] |= 0x04;
  EXPECT_FALSE(ReadVp9PictureSize(inter.data(), static_cast<uint32_t>(inter.size()), width, height));
}

// In the writer: each sample is the data after the extended header, with the composition
// offset only HEVC CodedFrames carry; colour information, command frames and the other
// tracks of a multitrack stream stay out; the moov names the codec.
TEST(SampleEntryTest, ExtendedTagsBecomeSamplesOfTheirTrack) {
  struct SSend {
    uint8_t type;
    uint32_t time;
    std::vector<uint8_t> tag;
    int32_t composition;
    uint32_t headerSize;  // 0: no sample
  };
  const std::vector<uint8_t> key = {0x91, 'h', 'v', 'c', '1', 0x00, 0x00, 0x50, 0xA1, 0xA2};  // CodedFrames, 80 ms
  const std::vector<uint8_t> inter = {0xA3, 'h', 'v', 'c', '1', 0xB1, 0xB2};                  // CodedFramesX
  const std::vector<uint8_t> back = {0xA1, 'h', 'v', 'c', '1', 0xFF, 0xFF, 0xD8, 0xC1};       // -40 ms
  const std::vector<uint8_t> colour = {0xD4, 'h', 'v', 'c', '1', 0x02, 0x00, 0x09, 'c', 'o', 'l', 'o', 'r'};
  const std::vector<uint8_t> command = {0xD1, 0x00};
  // Multitrack audio, one track of id 0 then one of id 1: only id 0 is written.
  const std::vector<uint8_t> opusStart = Tag({0x95, 0x00, 'O', 'p', 'u', 's', 0x00}, kOpusHead);
  const std::vector<uint8_t> opus0 = {0x95, 0x01, 'O', 'p', 'u', 's', 0x00, 0xE1, 0xE2};
  const std::vector<uint8_t> opus1 = {0x95, 0x01, 'O', 'p', 'u', 's', 0x01, 0xF1};
  const SSend sends[] = {
      {9, 0, VideoStart("hvc1", kHvcC202x118), 0, 0},
      {8, 0, opusStart, 0, 0},
      {9, 0, colour, 0, 0},
      {9, 0, key, 80, 8},
      {8, 0, opus0, 0, 7},
      {8, 10, opus1, 0, 0},
      {9, 40, inter, 0, 5},
      {9, 40, command, 0, 0},
      {9, 80, back, -40, 8},
      {8, 20, opus0, 0, 7},
  };
  CMemorySink sink;
  CMp4Writer writer(sink, "");
  std::vector<test::SSample> want;
  for (const SSend& s : sends) {
    ASSERT_EQ(writer.WriteMedia(s.type, s.time, s.tag.data(), static_cast<uint32_t>(s.tag.size())), 0u);
    if (s.headerSize == 0) continue;
    test::SSample sample;
    sample.track = s.type == 9 ? 1 : 2;
    sample.decodeTime = s.time;
    sample.composition = s.composition;
    sample.sync = s.type == 8 || s.tag == key;
    sample.data.assign(s.tag.begin() + s.headerSize, s.tag.end());
    want.push_back(sample);
  }
  ASSERT_EQ(writer.Finish(), 0u);
  std::vector<test::SSample> got;
  ASSERT_TRUE(test::ReadFragmented(sink.bytes, got));
  for (uint32_t track : {1u, 2u}) {
    std::vector<test::SSample> a;
    std::vector<test::SSample> b;
    for (const test::SSample& x : got) {
      if (x.track == track) a.push_back(x);
    }
    for (const test::SSample& x : want) {
      if (x.track == track) b.push_back(x);
    }
    ASSERT_EQ(a.size(), b.size()) << "track " << track;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].decodeTime, b[i].decodeTime) << track << " " << i;
      EXPECT_EQ(a[i].composition, b[i].composition) << track << " " << i;
      EXPECT_EQ(a[i].sync, b[i].sync) << track << " " << i;
      EXPECT_EQ(a[i].data, b[i].data) << track << " " << i;
    }
  }
  test::SBox hvcC;
  ASSERT_TRUE(test::Path(sink.bytes, {"moov", "trak", "mdia", "minf", "stbl"}, hvcC));
  const std::string file(sink.bytes.begin(), sink.bytes.end());
  EXPECT_NE(file.find("hvc1"), std::string::npos);
  EXPECT_NE(file.find("hvcC"), std::string::npos);
  EXPECT_NE(file.find("dOps"), std::string::npos);
}

}  // namespace
}  // namespace zarn
