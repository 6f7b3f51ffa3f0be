#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "memory_sink.h"
#include "memory_source.h"
#include "media/resume_state.h"
#include "mp4/fast_start.h"
#include "mp4/fragment_flags.h"
#include "mp4/fragment_index.h"
#include "mp4/mp4_writer.h"
#include "mp4_reader.h"
#include "mp4_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace zarn {
namespace {

using test::SBox;
using test::SSample;

// What went in: the sample the file must hold for each media tag.
struct SSent {
  uint32_t track;
  int64_t decodeTime;
  int32_t composition;
  bool sync;
  std::vector<uint8_t> data;
};

class Mp4WriterTest : public ::testing::Test {
 protected:
  void Send(uint8_t type, uint32_t timestamp, const std::vector<uint8_t>& tag, uint32_t expectTrack = 0,
            int64_t expectTime = -1) {
    ASSERT_EQ(writer_.WriteMedia(type, timestamp, tag.data(), static_cast<uint32_t>(tag.size())), 0u);
    if (expectTrack == 0) return;
    const size_t header = type == 9 ? 5 : 2;
    int32_t composition = 0;
    if (type == 9) {
      composition = static_cast<int32_t>(GetU24BE(&tag[2]));
      if (composition & 0x800000) composition -= 0x1000000;
    }
    sent_.push_back(SSent{expectTrack, expectTime >= 0 ? expectTime : int64_t{timestamp}, composition,
                          type == 8 || (tag[0] >> 4) == 1, std::vector<uint8_t>(tag.begin() + header, tag.end())});
  }
  // Video at 40 ms a frame with a keyframe every 25 frames and B-frame style composition
  // offsets; AAC every 23 ms.
  void SendAudioVideo(uint32_t videoFrames) {
    Send(9, 0, AvcConfigTag(kSps720, 0x1f));
    Send(8, 0, kAacConfigTag);
    uint32_t audioTime = 0;
    for (uint32_t i = 0; i < videoFrames; ++i) {
      const uint32_t time = i * 40;
      const int32_t composition = i % 3 == 0 ? 80 : i % 3 == 1 ? 120 : 0;
      Send(9, time, VideoFrame(i % 25 == 0, composition, 300 + i, static_cast<uint8_t>(i)), 1);
      while (audioTime <= time) {
        Send(8, audioTime, AacFrame(100, static_cast<uint8_t>(audioTime)), 2);
        audioTime += 23;
      }
    }
  }
  std::vector<SBox> TopLevel() {
    std::vector<SBox> boxes;
    EXPECT_TRUE(test::Boxes(sink_.bytes, 0, sink_.bytes.size(), boxes));
    return boxes;
  }
  // The file's samples equal what was sent, track by track and in order.
  void ExpectSamples(const std::vector<SSample>& samples) {
    for (uint32_t track : {1u, 2u}) {
      std::vector<const SSample*> got;
      for (const SSample& sample : samples) {
        if (sample.track == track) got.push_back(&sample);
      }
      std::vector<const SSent*> want;
      for (const SSent& sample : sent_) {
        if (sample.track == track) want.push_back(&sample);
      }
      ASSERT_EQ(got.size(), want.size()) << "track " << track;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->decodeTime, want[i]->decodeTime) << "track " << track << " sample " << i;
        EXPECT_EQ(got[i]->composition, want[i]->composition) << "track " << track << " sample " << i;
        EXPECT_EQ(got[i]->sync, want[i]->sync) << "track " << track << " sample " << i;
        EXPECT_EQ(got[i]->data, want[i]->data) << "track " << track << " sample " << i;
      }
    }
  }
  uint64_t U64At(const std::vector<const char*>& path, size_t offset) {
    SBox box;
    EXPECT_TRUE(test::Path(sink_.bytes, path, box));
    return test::GetU64BE(&sink_.bytes[box.body + offset]);
  }

  CMemorySink sink_;
  CMp4Writer writer_{sink_, "A title"};
  std::vector<SSent> sent_;
};

TEST_F(Mp4WriterTest, FragmentsStartAtKeyframesAndHoldEverySampleAsSent) {
  SendAudioVideo(100);
  ASSERT_EQ(writer_.Finish(), 0u);
  std::vector<std::string> types;
  for (const SBox& box : TopLevel()) types.push_back(box.type);
  // 100 frames, a keyframe every 25: four fragments.
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "moof", "mdat", "moof", "mdat", "moof", "mdat", "moof",
                                             "mdat", "mfra"}));
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
  // Every fragment's video starts with a keyframe.
  for (const SBox& moof : TopLevel()) {
    if (moof.type != "moof") continue;
    std::vector<SSample> one;
    std::vector<uint8_t> alone(sink_.bytes.begin() + moof.start, sink_.bytes.end());
    ASSERT_TRUE(test::ReadFragmented(alone, one));
    EXPECT_TRUE(one.front().sync);
  }
}

TEST_F(Mp4WriterTest, MoovDescribesTheTracksAndFinishSetsTheDurations) {
  SendAudioVideo(50);
  ASSERT_EQ(writer_.Finish(), 0u);
  SBox avcC;
  ASSERT_TRUE(test::Path(sink_.bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, avcC));
  SBox avc1;
  ASSERT_TRUE(test::Child(sink_.bytes, avcC, "avc1", avc1, 8));
  ASSERT_TRUE(test::Child(sink_.bytes, avc1, "avcC", avcC, 78));
  const std::vector<uint8_t> config = AvcConfigTag(kSps720, 0x1f);
  EXPECT_EQ(std::vector<uint8_t>(sink_.bytes.begin() + avcC.body, sink_.bytes.begin() + avcC.end),
            std::vector<uint8_t>(config.begin() + 5, config.end()));
  EXPECT_EQ(GetU16BE(&sink_.bytes[avc1.body + 24]), 1280u);  // from the SPS
  EXPECT_EQ(GetU16BE(&sink_.bytes[avc1.body + 26]), 720u);
  // The audio track's esds ends with the AudioSpecificConfig and the SL descriptor.
  std::vector<SBox> traks;
  SBox moov;
  ASSERT_TRUE(test::Path(sink_.bytes, {"moov"}, moov));
  ASSERT_TRUE(test::Boxes(sink_.bytes, moov.body, moov.end, traks));
  const SBox* audio = nullptr;
  for (const SBox& box : traks) {
    if (box.type == "trak") audio = &box;
  }
  ASSERT_NE(audio, nullptr);
  const std::string audioBytes(sink_.bytes.begin() + audio->start, sink_.bytes.begin() + audio->end);
  EXPECT_NE(audioBytes.find(std::string("mp4a")), std::string::npos);
  EXPECT_NE(audioBytes.find(std::string("\x05\x80\x80\x80\x02\x12\x10\x06\x80\x80\x80\x01\x02", 13)),
            std::string::npos);
  // Durations: the media's to the end of the last video frame (49 * 40 + 40), the track's to
  // the end of the last frame shown (frame 49 is shown 120 ms after its decode time).
  const uint64_t videoEnd = 49 * 40 + 40;
  EXPECT_EQ(U64At({"moov", "trak", "mdia", "mdhd"}, 4 + 20), videoEnd);
  EXPECT_EQ(U64At({"moov", "trak", "tkhd"}, 4 + 24), videoEnd + 120);
  EXPECT_EQ(U64At({"moov", "mvex", "mehd"}, 4), U64At({"moov", "mvhd"}, 4 + 20));
  EXPECT_GE(U64At({"moov", "mvhd"}, 4 + 20), videoEnd);
  // The title.
  const std::string file(sink_.bytes.begin(), sink_.bytes.end());
  EXPECT_NE(file.find(std::string("\xA9nam") + std::string("\0\0\0\x17"
                                                           "data\0\0\0\x01\0\0\0\0A title",
                                                           23)),
            std::string::npos);
}

TEST_F(Mp4WriterTest, EditListOnlyWhereTheFirstPresentationIsNotZero) {
  SendAudioVideo(30);  // video starts at presentation 80, audio at 0
  ASSERT_EQ(writer_.Finish(), 0u);
  SBox moov;
  std::vector<SBox> traks;
  ASSERT_TRUE(test::Path(sink_.bytes, {"moov"}, moov));
  ASSERT_TRUE(test::Boxes(sink_.bytes, moov.body, moov.end, traks));
  std::vector<bool> edits;
  for (const SBox& trak : traks) {
    SBox edts;
    if (trak.type == "trak") edits.push_back(test::Child(sink_.bytes, trak, "edts", edts));
    if (trak.type == "trak" && edits.back()) {
      SBox elst;
      ASSERT_TRUE(test::Child(sink_.bytes, edts, "elst", elst));
      const uint8_t* entries = &sink_.bytes[elst.body + 8];
      EXPECT_EQ(GetU32BE(&sink_.bytes[elst.body + 4]), 2u);
      EXPECT_EQ(test::GetU64BE(entries), 80u);                            // empty edit up to the first frame
      EXPECT_EQ(test::GetU64BE(entries + 8), ~uint64_t{0});               // (media time -1)
      EXPECT_EQ(test::GetU64BE(entries + 20), 28 * 40 + 40 + 120 - 80u);  // to the end of frame 28, shown last
      EXPECT_EQ(test::GetU64BE(entries + 28), 80u);                       // then the media from its first presentation
    }
  }
  EXPECT_EQ(edits, (std::vector<bool>{true, false}));
}

TEST_F(Mp4WriterTest, LongKeyframeIntervalsAreCutIntoBoundedFragments) {
  Send(9, 0, AvcConfigTag(kSps720, 0x1f));
  for (uint32_t i = 0; i < 40; ++i) Send(9, i * 40, VideoFrame(i == 0, 0, 500000, 1), 1);
  ASSERT_EQ(writer_.Finish(), 0u);
  size_t fragments = 0;
  for (const SBox& box : TopLevel()) {
    if (box.type != "mdat") continue;
    ++fragments;
    EXPECT_LE(box.end - box.start, CMp4Writer::kMaxFragmentBytes + 8);
  }
  EXPECT_GE(fragments, 40 * 500000 / CMp4Writer::kMaxFragmentBytes);
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
}

// Many small frames without a keyframe: the sample count bounds a fragment as well, and the
// fast-start rewrite, which reads the samples back from the fragments, holds every one.
TEST_F(Mp4WriterTest, ManySmallFramesAreCutIntoFragmentsOfBoundedSampleCount) {
  const uint32_t frames = 3 * CMp4Writer::kMaxFragmentSamples + 100;
  Send(9, 0, AvcConfigTag(kSps720, 0x1f));
  for (uint32_t i = 0; i < frames; ++i) Send(9, i, VideoFrame(i == 0, 0, 1, static_cast<uint8_t>(i)), 1);
  ASSERT_EQ(writer_.Finish(), 0u);
  size_t fragments = 0;
  for (const SBox& moof : TopLevel()) {
    if (moof.type != "moof") continue;
    ++fragments;
    SBox trun;
    ASSERT_TRUE(test::Path(std::vector<uint8_t>(sink_.bytes.begin() + moof.start, sink_.bytes.begin() + moof.end),
                           {"moof", "traf", "trun"}, trun));
    EXPECT_LE(GetU32BE(&sink_.bytes[moof.start + trun.body + 4]), CMp4Writer::kMaxFragmentSamples);
  }
  EXPECT_EQ(fragments, 4u);
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
  CMemorySource source(sink_.bytes);
  CMemorySink out;
  CFastStart fastStart(writer_.tracks(), writer_.title(), writer_.duration());
  ASSERT_EQ(fastStart.Write(source, out), 0u);
  samples.clear();
  ASSERT_TRUE(test::ReadSampleTables(out.bytes, samples));
  ExpectSamples(samples);
}

TEST_F(Mp4WriterTest, AudioOnlyFragmentsEveryTwoSecondsAndTimesPast24Bits) {
  // From just below 2^24 ms to past it, where FLV needs its extended timestamp byte.
  Send(8, 0x00FFF000, kAacConfigTag);
  for (uint32_t i = 0; i < 400; ++i) Send(8, 0x00FFF000 + i * 23, AacFrame(50, static_cast<uint8_t>(i)), 1, i * 23);
  ASSERT_EQ(writer_.Finish(), 0u);
  std::vector<uint64_t> starts;
  std::vector<SBox> boxes = TopLevel();
  for (const SBox& box : boxes) {
    if (box.type != "moof") continue;
    std::vector<SSample> one;
    ASSERT_TRUE(test::ReadFragmented(std::vector<uint8_t>(sink_.bytes.begin() + box.start, sink_.bytes.end()), one));
    starts.push_back(static_cast<uint64_t>(one.front().decodeTime));
  }
  ASSERT_EQ(starts.size(), 5u);  // 400 * 23 ms = 9.2 s
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(double(starts[i] - starts[i - 1]), 2000.0, 23.0);
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
}

TEST_F(Mp4WriterTest, TheFirstFragmentWaitsForAnAnnouncedKind) {
  std::vector<uint8_t> meta;
  CAmf0Writer amf(meta);
  amf.String("onMetaData");
  SAmfValue values;
  values.kind = EAmfKind::EcmaArray;
  values.properties.emplace_back("videocodecid", SAmfValue::MakeNumber(7));
  values.properties.emplace_back("audiocodecid", SAmfValue::MakeNumber(10));
  amf.Value(values);
  ASSERT_EQ(writer_.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
  // Audio alone for three seconds, then video: one moov with both tracks.
  Send(8, 0, kAacConfigTag);
  for (uint32_t i = 0; i < 130; ++i) Send(8, i * 23, AacFrame(10, 1), 2);
  EXPECT_TRUE(sink_.bytes.empty());
  Send(9, 3000, AvcConfigTag(kSps720, 0x1f));
  for (uint32_t i = 0; i < 60; ++i) Send(9, 3000 + i * 40, VideoFrame(i % 30 == 0, 0, 20, 2), 1);
  ASSERT_EQ(writer_.Finish(), 0u);
  ASSERT_EQ(writer_.tracks().size(), 2u);
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
}

struct SCodecCase {
  uint8_t type;
  std::vector<uint8_t> tag;
  uint32_t codec;  // what failedCodec() says: the legacy id, or the FourCC
};

TEST_F(Mp4WriterTest, CodecsWithoutASampleEntryFailBeforeAnythingIsWritten) {
  const SCodecCase cases[] = {
      {9, {0x12, 0, 0, 0, 0, 1, 2, 3}, 2},   // Sorenson H.263
      {9, {0x13, 0, 0, 0, 0, 1, 2, 3}, 3},   // screen video
      {9, {0x14, 0, 0, 0, 0, 1, 2, 3}, 4},   // VP6
      {8, {0x06, 0, 0, 0, 0, 1, 2, 3}, 0},   // linear PCM
      {8, {0x36, 0, 0, 0, 0, 1, 2, 3}, 3},   // linear PCM, little-endian
      {8, {0x66, 0, 0, 0, 0, 1, 2, 3}, 6},   // Nellymoser
      {8, {0x76, 0, 0, 0, 0, 1, 2, 3}, 7},   // G.711 A-law
      {8, {0xB6, 0, 0, 0, 0, 1, 2, 3}, 11},  // Speex
      // Extended audio tags of codecs without an entry here: the FourCC says which.
      {8, {0x90, 'f', 'L', 'a', 'C', 1, 2, 3}, kFourCcFlac},
      {8, {0x90, 'a', 'c', '-', '3', 1, 2, 3}, kFourCcAc3},
      {8, {0x91, 'e', 'c', '-', '3', 1, 2, 3}, kFourCcEac3},
      {9, {0x90, 'v', 'v', 'c', '1', 1, 2, 3}, FourCc("vvc1")},
  };
  for (const SCodecCase& c : cases) {
    CMemorySink sink;
    CMp4Writer writer(sink, "");
    EXPECT_EQ(writer.WriteMedia(c.type, 0, c.tag.data(), static_cast<uint32_t>(c.tag.size())), CMp4Writer::kErrorCodec)
        << "codec " << c.codec;
    EXPECT_EQ(writer.failure(), EMp4Failure::kCodecNotSupported);
    EXPECT_EQ(writer.failedCodec(), c.codec);
    EXPECT_EQ(writer.Finish(), 0u);
    EXPECT_TRUE(sink.bytes.empty()) << "codec " << c.codec;
  }
}

TEST_F(Mp4WriterTest, MalformedConfigurationsFailAndAreNeverReadPastTheirEnd) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x17, 0x00, 0, 0, 0, 1, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x00},  // avcC announcing an SPS it does not hold
      {0x17, 0x00, 0, 0, 0, 1, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x00, 0x20, 0x67},  // SPS longer than the record
      {0x17, 0x00, 0, 0, 0, 1, 0x64, 0x00},                                      // shorter than its header
      {0x17, 0x00, 0, 0, 0, 0, 0x64, 0x00, 0x1f, 0xFF, 0xE0},                    // version 0
      {0xAF, 0x00, 0x12},                                                        // AAC config of one byte
      {0xAF, 0x00, 0x16, 0x90},                                                  // AAC rate index 13
  };
  for (const std::vector<uint8_t>& tag : cases) {
    CMemorySink sink;
    CMp4Writer writer(sink, "");
    // Exactly as long as the tag, so that the sanitizers see any read past it.
    std::vector<uint8_t> exact(tag);
    exact.shrink_to_fit();
    EXPECT_EQ(writer.WriteMedia(tag[0] == 0x17 ? 9 : 8, 0, exact.data(), static_cast<uint32_t>(exact.size())),
              CMp4Writer::kErrorCodec);
    EXPECT_EQ(writer.failure(), EMp4Failure::kConfigurationUnusable);
    EXPECT_TRUE(writer.leavesNoFile());
    EXPECT_EQ(writer.Finish(), 0u);
    EXPECT_TRUE(sink.bytes.empty());
  }
}

std::vector<uint8_t> Tag(std::vector<uint8_t> head, const std::vector<uint8_t>& body) {
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

std::vector<uint8_t> OpusHead(uint8_t channels, uint8_t family, const std::vector<uint8_t>& table) {
  std::vector<uint8_t> head = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1,     channels,
                               0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   family};
  head.insert(head.end(), table.begin(), table.end());
  return Tag({0x90, 'O', 'p', 'u', 's'}, head);
}

// Configurations of codecs that MP4 carries, which no player could start from: each fails the
// download (1023) before anything is written, where FLV writes them as they come.
TEST_F(Mp4WriterTest, ConfigurationsAPlayerRefusesFailBeforeAnythingIsWritten) {
  const std::vector<uint8_t> hevcHead = {0x90, 'h', 'v', 'c', '1'};
  std::vector<uint8_t> hevcRecord(23, 0);
  hevcRecord[0] = 1;
  hevcRecord[22] = 1;  // one array
  std::vector<uint8_t> avcNoPps = {0x17, 0x00, 0, 0, 0, 1, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0, 26};
  avcNoPps.insert(avcNoPps.end(), kSps720.begin(), kSps720.end());
  avcNoPps.push_back(0);  // no PPS
  const std::vector<uint8_t> vp9Record = {1, 0, 0, 0, 0, 10, 0x82, 1, 1, 1, 0, 0};
  const std::vector<uint8_t> vp9Head = {0x90, 'v', 'p', '0', '9'};
  struct SCase {
    const char* what;
    std::vector<std::vector<uint8_t>> tags;  // the last one fails
  };
  const std::vector<SCase> cases = {
      {"hvcC whose NAL unit runs past its end", {Tag(Tag(hevcHead, hevcRecord), {33 | 0x80, 0, 1, 0x01, 0x00, 0x42})}},
      {"hvcC with an SPS that gives no picture size",
       {Tag(Tag(hevcHead, hevcRecord), {33 | 0x80, 0, 1, 0, 3, 0x42, 0x01, 0xFF})}},
      {"hvcC without any SPS", {Tag(hevcHead, hevcRecord)}},
      {"avcC without a PPS", {avcNoPps}},
      {"vpcC of bit depth 9", {Tag(vp9Head, {1, 0, 0, 0, 0, 10, 0x92, 1, 1, 1, 0, 0})}},
      {"VP9 whose first key frame has no readable header",
       {Tag(vp9Head, vp9Record), {0x93, 'v', 'p', '0', '9', 0x12, 0x34, 0x56, 0x78}}},
      {"AV1 without a size in its record or its first key frame",
       {{0x90, 'a', 'v', '0', '1', 0x81, 0x00, 0x0C, 0x00}, {0x91, 'a', 'v', '0', '1', 0x12, 0x00}}},
      {"OpusHead of mapping family 1 with 9 channels", {OpusHead(9, 1, {5, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8})}},
      {"OpusHead with more coupled streams than streams", {OpusHead(2, 1, {1, 2, 0, 1})}},
      {"OpusHead mapping a channel to no stream", {OpusHead(2, 1, {1, 1, 0, 7})}},
  };
  for (const SCase& c : cases) {
    CMemorySink sink;
    CMp4Writer writer(sink, "");
    for (size_t i = 0; i < c.tags.size(); ++i) {
      std::vector<uint8_t> exact(c.tags[i]);
      exact.shrink_to_fit();
      const uint8_t type = exact[1] == 'O' ? 8 : 9;
      const uint32_t expected = i + 1 < c.tags.size() ? 0u : CMp4Writer::kErrorCodec;
      EXPECT_EQ(
          writer.WriteMedia(type, 40 * static_cast<uint32_t>(i), exact.data(), static_cast<uint32_t>(exact.size())),
          expected)
          << c.what << ", tag " << i;
    }
    EXPECT_EQ(writer.failure(), EMp4Failure::kConfigurationUnusable) << c.what;
    EXPECT_TRUE(writer.leavesNoFile()) << c.what;
    EXPECT_EQ(writer.Finish(), 0u) << c.what;
    EXPECT_TRUE(sink.bytes.empty()) << c.what;
  }
}

TEST_F(Mp4WriterTest, AConfigurationChangeEndsTheFileWithWhatCameBefore) {
  SendAudioVideo(60);
  Send(9, 2400, AvcConfigTag(kSps720, 0x1f));  // the same again: nothing changes
  std::vector<uint8_t> other = AvcConfigTag(kSps720, 0x28);
  EXPECT_EQ(writer_.WriteMedia(9, 2440, other.data(), static_cast<uint32_t>(other.size())), CMp4Writer::kErrorCodec);
  EXPECT_EQ(writer_.failure(), EMp4Failure::kCodecChanged);
  EXPECT_EQ(writer_.failedCodec(), kVideoCodecAvc);
  const std::vector<uint8_t> late = VideoFrame(true, 0, 10, 1);
  EXPECT_EQ(writer_.WriteMedia(9, 2480, late.data(), static_cast<uint32_t>(late.size())), CMp4Writer::kErrorCodec);
  ASSERT_EQ(writer_.Finish(), 0u);
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadFragmented(sink_.bytes, samples));
  ExpectSamples(samples);
  EXPECT_EQ(TopLevel().back().type, "mfra");
}

TEST_F(Mp4WriterTest, MfraPointsAtTheFragments) {
  SendAudioVideo(100);
  ASSERT_EQ(writer_.Finish(), 0u);
  const std::vector<SBox> boxes = TopLevel();
  const SBox& mfra = boxes.back();
  ASSERT_EQ(mfra.type, "mfra");
  EXPECT_EQ(GetU32BE(&sink_.bytes[sink_.bytes.size() - 4]), mfra.end - mfra.start);
  SBox tfra;
  ASSERT_TRUE(test::Child(sink_.bytes, mfra, "tfra", tfra));
  ASSERT_EQ(GetU32BE(&sink_.bytes[tfra.body + 4]), 1u);  // the video track
  const uint32_t entries = GetU32BE(&sink_.bytes[tfra.body + 12]);
  EXPECT_EQ(entries, 4u);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = &sink_.bytes[tfra.body + 16 + i * 19];
    // The presentation time of the fragment's first sample: its decode time and composition offset.
    const uint32_t frame = i * 25;
    EXPECT_EQ(test::GetU64BE(entry), frame * 40u + (frame % 3 == 0 ? 80 : frame % 3 == 1 ? 120 : 0));
    const uint64_t moof = test::GetU64BE(entry + 8);
    ASSERT_LT(moof + 8, sink_.bytes.size());
    EXPECT_EQ(std::string(sink_.bytes.begin() + static_cast<long>(moof) + 4,
                          sink_.bytes.begin() + static_cast<long>(moof) + 8),
              "moof");
  }
}

TEST_F(Mp4WriterTest, TheIndexOfAnAllIntraStreamStaysBoundedAndPointsAtFragments) {
  // Every frame a keyframe: a fragment each, past the index's bound.
  Send(9, 0, AvcConfigTag(kSps720, 0x1f));
  const uint32_t frames = static_cast<uint32_t>(CFragmentIndex::kMaxEntries) + 5000;
  const std::vector<uint8_t> frame = VideoFrame(true, 0, 1, 7);
  for (uint32_t i = 0; i < frames; ++i) Send(9, i * 40, frame);
  ASSERT_EQ(writer_.Finish(), 0u);
  const std::vector<SBox> boxes = TopLevel();
  SBox tfra;
  ASSERT_TRUE(test::Child(sink_.bytes, boxes.back(), "tfra", tfra));
  const uint32_t entries = GetU32BE(&sink_.bytes[tfra.body + 12]);
  EXPECT_LE(entries, CFragmentIndex::kMaxEntries);
  EXPECT_GT(entries, CFragmentIndex::kMaxEntries / 2);
  ASSERT_EQ(tfra.end - tfra.body, 16 + entries * 19u);
  uint64_t lastTime = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = &sink_.bytes[tfra.body + 16 + i * 19];
    const uint64_t time = test::GetU64BE(entry);
    const uint64_t moof = test::GetU64BE(entry + 8);
    if (i == 0) {
      EXPECT_EQ(time, 0u);
    } else {
      ASSERT_GT(time, lastTime) << i;
    }
    lastTime = time;
    ASSERT_LT(moof + 8, sink_.bytes.size());
    ASSERT_EQ(std::string(sink_.bytes.begin() + static_cast<long>(moof) + 4,
                          sink_.bytes.begin() + static_cast<long>(moof) + 8),
              "moof")
        << i;
  }
  EXPECT_GT(lastTime, (frames - 1) * 40u - 40u * 4) << "the points reach the end of the recording";
}

TEST(SampleEntryTest, PictureSizeFromTheSequenceParameterSet) {
  struct SCase {
    std::vector<uint8_t> sps;
    uint32_t width;
    uint32_t height;
  };
  const SCase cases[] = {
      {kSps720, 1280, 720},
      // 320x180 High 4:4:4: cropped from 192 lines, chroma format 3
      {{0x67, 0xf4, 0x00, 0x0c, 0x91, 0x9b, 0x28, 0x28, 0x33, 0xf1, 0xb8, 0x08, 0x80,
        0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x07, 0x8a, 0x14, 0xcb},
       320,
       180},
      // 352x288 constrained baseline
      {{0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x60, 0x96, 0xc0, 0x44, 0x00, 0x00,
        0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x50, 0xa9, 0x20},
       352,
       288},
  };
  for (const SCase& c : cases) {
    uint32_t width = 0;
    uint32_t height = 0;
    ASSERT_TRUE(ReadAvcPictureSize(c.sps.data(), static_cast<uint32_t>(c.sps.size()), width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Cut short anywhere, it is never read past its end.
    for (uint32_t size = 0; size < 8; ++size) ReadAvcPictureSize(c.sps.data(), size, width, height);
  }
}

// The fast-start rewrite of a finished fragmented file: the same samples, from tables.
TEST_F(Mp4WriterTest, FastStartHoldsTheSameSamplesWithTheMoovFirst) {
  SendAudioVideo(100);
  ASSERT_EQ(writer_.Finish(), 0u);
  CMemorySource source(sink_.bytes);
  CMemorySink out;
  CFastStart fastStart(writer_.tracks(), writer_.title(), writer_.duration());
  ASSERT_EQ(fastStart.Write(source, out), 0u);
  EXPECT_FALSE(fastStart.large());
  std::vector<SBox> boxes;
  ASSERT_TRUE(test::Boxes(out.bytes, 0, out.bytes.size(), boxes));
  std::vector<std::string> types;
  for (const SBox& box : boxes) types.push_back(box.type);
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  std::vector<SSample> samples;
  ASSERT_TRUE(test::ReadSampleTables(out.bytes, samples));
  ExpectSamples(samples);
  sink_.bytes.swap(out.bytes);
  EXPECT_EQ(U64At({"moov", "mvhd"}, 4 + 20), writer_.duration());
}

// Past 4 GB the chunk offsets and the mdat size are 64-bit. Nothing of the data is kept: the
// source is a fragmented file of 72 fragments of one 64 MB sample each whose moofs are
// built here and whose mdat bodies read as zeros, and the sink counts the bytes.
class LargeFragmentedSource : public IByteSource {
 public:
  static constexpr uint32_t kFragments = 72;
  static constexpr uint32_t kSampleSize = 64 << 20;

  LargeFragmentedSource() {
    CBoxWriter box(moof_);
    box.Open("moof");
    box.OpenFull("mfhd", 0, 0);
    box.U32(1);
    box.Close();
    box.Open("traf");
    box.OpenFull("tfhd", 0, kTfhdDefaultBaseIsMoof);
    box.U32(1);
    box.Close();
    box.OpenFull("tfdt", 1, 0);
    tfdtAt_ = box.offset();
    box.U64(0);
    box.Close();
    box.OpenFull("trun", 1, kTrunDataOffset | kTrunSampleDuration | kTrunSampleSize | kTrunSampleFlags);
    box.U32(1);
    const size_t dataOffsetAt = box.offset();
    box.U32(0);
    box.U32(23);
    box.U32(kSampleSize);
    box.U32(kSampleDependsOnNone);
    box.Close();
    box.Close();
    box.Close();
    PutU32BE(&moof_[dataOffsetAt], static_cast<uint32_t>(moof_.size() + 8));
    box.U32(8 + kSampleSize);
    box.FourCc("mdat");
  }
  uint64_t fragmentSize() const { return moof_.size() + kSampleSize; }
  uint32_t Read(uint64_t offset, void* data, size_t size) override {
    if (offset + size > this->size()) return 38;
    auto* out = static_cast<uint8_t*>(data);
    std::memset(out, 0, size);
    // Each fragment's moof (with its decode time, 23 ms a fragment) over the zeros.
    for (uint64_t fragment = offset / fragmentSize(); fragment * fragmentSize() < offset + size; ++fragment) {
      std::vector<uint8_t> moof = moof_;
      for (size_t i = 0; i < 8; ++i) moof[tfdtAt_ + i] = static_cast<uint8_t>((fragment * 23) >> (8 * (7 - i)));
      const uint64_t start = fragment * fragmentSize();
      for (size_t i = 0; i < moof.size(); ++i) {
        if (start + i >= offset && start + i < offset + size) out[start + i - offset] = moof[i];
      }
    }
    return 0;
  }
  uint64_t size() const override { return kFragments * fragmentSize(); }

 private:
  std::vector<uint8_t> moof_;  // and the mdat header after it
  size_t tfdtAt_ = 0;
};

// The one AAC track of LargeFragmentedSource.
SMp4Track LargeSourceTrack() {
  SMp4Track track;
  track.id = 1;
  track.format.kind = EMediaKind::Audio;
  track.format.codec = kFourCcAac;
  track.format.config = {0x12, 0x10};
  track.format.objectType = 0x40;
  track.hasSamples = true;
  track.endTime = LargeFragmentedSource::kFragments * 23;
  return track;
}

TEST(FastStartTest, PastFourGigabytesOffsetsAndSizesAre64Bit) {
  const SMp4Track track = LargeSourceTrack();
  const uint32_t sampleSize = LargeFragmentedSource::kSampleSize;
  CFastStart fastStart({&track}, "", track.endTime);
  LargeFragmentedSource source;
  CHeadSink out;
  ASSERT_EQ(fastStart.Write(source, out), 0u);
  EXPECT_TRUE(fastStart.large());
  // Only ftyp and moov are read: the mdat's bytes were not kept.
  const uint32_t ftypSize = GetU32BE(&out.bytes[0]);
  const std::vector<uint8_t> header(out.bytes.begin(), out.bytes.begin() + ftypSize + GetU32BE(&out.bytes[ftypSize]));
  SBox moov;
  ASSERT_TRUE(test::Path(header, {"moov"}, moov));
  SBox co64;
  ASSERT_TRUE(test::Path(header, {"moov", "trak", "mdia", "minf", "stbl", "co64"}, co64));
  const uint64_t dataStart = moov.end + 16;
  ASSERT_EQ(GetU32BE(&out.bytes[moov.end]), 1u);  // mdat with a 64-bit size
  EXPECT_EQ(test::GetU64BE(&out.bytes[moov.end + 8]), 16 + 72ull * sampleSize);
  EXPECT_EQ(out.written, dataStart + 72ull * sampleSize);
  ASSERT_EQ(GetU32BE(&out.bytes[co64.body + 4]), 72u);
  for (uint32_t i = 0; i < 72; ++i)
    EXPECT_EQ(test::GetU64BE(&out.bytes[co64.body + 8 + i * 8]), dataStart + uint64_t{i} * sampleSize);
}

// A stop raised during the rewrite (here by the sink, once 8 MB are out) ends it within
// one copy buffer.
class StoppingSink : public CHeadSink {
 public:
  uint32_t Write(const void* data, size_t size) override {
    CHeadSink::Write(data, size);
    if (written >= kStopAt) stop.store(true);
    return 0;
  }
  static constexpr uint64_t kStopAt = 8 << 20;
  std::atomic<bool> stop{false};
};

TEST(FastStartTest, AStopEndsTheRewriteWithinACopyBuffer) {
  const SMp4Track track = LargeSourceTrack();
  CFastStart fastStart({&track}, "", track.endTime);
  LargeFragmentedSource source;
  StoppingSink out;
  EXPECT_EQ(fastStart.Write(source, out, &out.stop), CFastStart::kErrorStopped);
  EXPECT_LE(out.written, StoppingSink::kStopAt + CFastStart::kCopyBufferSize);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

struct STagItem {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

// Configuration, then video at 40 ms a frame (a keyframe every 10) with AAC every 23 ms;
// audioOnly leaves the video out.
std::vector<STagItem> Stream(bool audioOnly) {
  std::vector<STagItem> tags;
  if (!audioOnly) tags.push_back({9, 0, AvcConfigTag(kSps720, 0x1f)});
  tags.push_back({8, 0, kAacConfigTag});
  uint32_t audioTime = 0;
  for (uint32_t i = 0; i < 80; ++i) {
    if (!audioOnly)
      tags.push_back({9, i * 40, VideoFrame(i % 10 == 0, i % 2 == 0 ? 40 : 0, 50, static_cast<uint8_t>(i))});
    for (; audioTime <= i * 40; audioTime += 23)
      tags.push_back({8, audioTime, AacFrame(20, static_cast<uint8_t>(audioTime))});
  }
  return tags;
}

// Writes tags [from, to) through the resume state, as the download does, and returns the
// first error (0 when none).
uint32_t Feed(CResumeState& resume, const std::vector<STagItem>& tags, size_t from, size_t to) {
  for (size_t i = from; i < to && i < tags.size(); ++i) {
    const STagItem& tag = tags[i];
    if (uint32_t error =
            resume.WriteMedia(tag.type, tag.timestamp, tag.data.data(), static_cast<uint32_t>(tag.data.size()))) {
      return error;
    }
  }
  return 0;
}

std::vector<uint8_t> Uninterrupted(const std::vector<STagItem>& tags) {
  CMemorySink sink;
  CMp4Writer writer(sink, "t");
  CResumeState resume(writer);
  EXPECT_EQ(Feed(resume, tags, 0, tags.size()), 0u);
  EXPECT_EQ(writer.Finish(), 0u);
  return sink.bytes;
}

// What a server sends when asked to play from a time: the configuration, then the tags
// from the first keyframe at or before it (audio only: from the time itself).
size_t SeekStart(const std::vector<STagItem>& tags, int64_t from, bool audioOnly) {
  if (from < 0) return 0;
  size_t start = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    const bool key = audioOnly ? tags[i].type == 8 : tags[i].type == 9 && (tags[i].data[0] >> 4) == 1;
    if (key && tags[i].timestamp <= from) start = i;
  }
  return start;
}

TEST(Mp4ResumeTest, AResumedDownloadEqualsAnUninterruptedOne) {
  for (bool audioOnly : {false, true}) {
    const std::vector<STagItem> tags = Stream(audioOnly);
    const std::vector<uint8_t> reference = Uninterrupted(tags);
    // Breaks before the first fragment is out, just after a keyframe, in the middle of a
    // fragment and just before the end.
    for (size_t breakAt : {size_t{5}, size_t{23}, size_t{100}, size_t{137}, tags.size() - 1}) {
      CMemorySink sink;
      CMp4Writer writer(sink, "t");
      CResumeState resume(writer);
      ASSERT_EQ(Feed(resume, tags, 0, breakAt), 0u);
      int64_t playFrom = 0;
      ASSERT_EQ(resume.ResumeRecorded(playFrom), 0u);
      // The server sends its configuration again, then plays from its seek.
      ASSERT_EQ(Feed(resume, tags, 0, audioOnly ? 1 : 2), 0u);
      ASSERT_EQ(Feed(resume, tags, SeekStart(tags, playFrom, audioOnly), tags.size()), 0u)
          << "audio only " << audioOnly << ", break at " << breakAt;
      ASSERT_EQ(writer.Finish(), 0u);
      EXPECT_EQ(sink.bytes, reference) << "audio only " << audioOnly << ", break at " << breakAt;
    }
  }
}

TEST(Mp4WriterDiskTest, AFullDiskLeavesTheCompleteFragmentsFinished) {
  const std::vector<STagItem> tags = Stream(false);
  const std::vector<uint8_t> whole = Uninterrupted(tags);
  std::vector<SSample> all;
  ASSERT_TRUE(test::ReadFragmented(whole, all));
  // The disk fills inside the moov, inside fragments and inside the index at the end.
  for (size_t failFrom : {size_t{600}, whole.size() / 3, whole.size() * 2 / 3, whole.size() - 30}) {
    CMemorySink sink;
    sink.failFrom = failFrom;
    CMp4Writer writer(sink, "t");
    CResumeState resume(writer);
    Feed(resume, tags, 0, tags.size());
    EXPECT_EQ(writer.Finish(), CMemorySink::kDiskFull) << failFrom;
    if (failFrom == 600) {
      EXPECT_FALSE(writer.hasMedia()) << "a file without a complete fragment holds no media";
      continue;
    }
    ASSERT_TRUE(writer.hasMedia()) << failFrom;
    std::vector<SSample> kept;
    ASSERT_TRUE(test::ReadFragmented(sink.bytes, kept)) << failFrom;
    ASSERT_FALSE(kept.empty()) << failFrom;
    ASSERT_LE(kept.size(), all.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].track, all[i].track) << failFrom;
      EXPECT_EQ(kept[i].decodeTime, all[i].decodeTime) << failFrom;
      EXPECT_EQ(kept[i].data, all[i].data) << failFrom;
    }
    // The durations describe what stayed: the movie ends where the kept samples end.
    SBox mvhd;
    ASSERT_TRUE(test::Path(sink.bytes, {"moov", "mvhd"}, mvhd));
    int64_t end = 0;
    for (const SSample& sample : kept) end = std::max(end, sample.decodeTime + sample.composition);
    EXPECT_GE(static_cast<int64_t>(test::GetU64BE(&sink.bytes[mvhd.body + 24])), end) << failFrom;
    EXPECT_LT(static_cast<int64_t>(test::GetU64BE(&sink.bytes[mvhd.body + 24])), end + 200) << failFrom;
  }
}

TEST(Mp4ResumeTest, ASeekThatLandsLateIsPlayedAgainFromTheStart) {
  const std::vector<STagItem> tags = Stream(false);
  const std::vector<uint8_t> reference = Uninterrupted(tags);
  CMemorySink sink;
  CMp4Writer writer(sink, "t");
  CResumeState resume(writer);
  ASSERT_EQ(Feed(resume, tags, 0, 150), 0u);
  int64_t playFrom = -1;
  ASSERT_EQ(resume.ResumeRecorded(playFrom), 0u);
  ASSERT_GT(playFrom, 0);
  // playFrom is just before the keyframe ahead of the resume point (keyframes every 400 ms):
  // a server that starts at the keyframe after the resume point.
  size_t late = 0;
  while (!(tags[late].type == 9 && (tags[late].data[0] >> 4) == 1 && tags[late].timestamp > playFrom + 1 + 400)) ++late;
  ASSERT_EQ(Feed(resume, tags, late, tags.size()), CResumeState::kSessionEnded);
  ASSERT_TRUE(resume.replayWanted());
  resume.StartReplay();
  ASSERT_EQ(Feed(resume, tags, 0, tags.size()), 0u);
  ASSERT_EQ(writer.Finish(), 0u);
  EXPECT_EQ(sink.bytes, reference);
}

TEST(Mp4ResumeTest, ALiveRejoinDropsWhatTheFileHolds) {
  const std::vector<STagItem> tags = Stream(false);
  const std::vector<uint8_t> reference = Uninterrupted(tags);
  CMemorySink sink;
  CMp4Writer writer(sink, "t");
  CResumeState resume(writer);
  ASSERT_EQ(Feed(resume, tags, 0, 120), 0u);
  resume.RejoinLive();
  // The configuration and the last few frames again, then the rest.
  ASSERT_EQ(Feed(resume, tags, 0, 2), 0u);
  ASSERT_EQ(Feed(resume, tags, 116, tags.size()), 0u);
  ASSERT_EQ(writer.Finish(), 0u);
  EXPECT_EQ(sink.bytes, reference);
}

}  // namespace
}  // namespace zarn
