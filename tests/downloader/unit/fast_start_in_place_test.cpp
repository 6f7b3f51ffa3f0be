#include "mp4/fast_start_in_place.h"

#include "amf/amf0_writer.h"
#include "memory_sink.h"
#include "memory_source.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_read_back.h"
#include "mp4/mp4_writer.h"
#include "mp4_reader.h"
#include "mp4_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace zarn {
namespace {

using test::SBox;
using test::SSample;

// A file that takes the first `patches` patches and fails every later one: what a kill
// after that many writes leaves.
class CPatchLimitSink : public CMemorySink {
 public:
  static constexpr uint32_t kKilled = 5;
  uint32_t Patch(uint64_t offset, const void* data, size_t size) override {
    if (patches == 0) return kKilled;
    --patches;
    return CMemorySink::Patch(offset, data, size);
  }
  size_t patches = SIZE_MAX;
};

// A format 2 download's fragmented file: video at 40 ms a frame (a keyframe every 25, with
// composition offsets), AAC every 23 ms, announcing seconds of duration (0: none).
struct SRecording {
  explicit SRecording(double seconds, uint32_t frames) {
    writer.LeaveRoomForMoov();
    if (seconds > 0) {
      std::vector<uint8_t> meta;
      CAmf0Writer amf(meta);
      amf.String("onMetaData");
      SAmfValue values;
      values.kind = EAmfKind::EcmaArray;
      values.properties.emplace_back("duration", SAmfValue::MakeNumber(seconds));
      amf.Value(values);
      EXPECT_EQ(writer.WriteScript(0, meta.data(), static_cast<uint32_t>(meta.size())), 0u);
    }
    Send(9, 0, AvcConfigTag(kSps720, 0x1f));
    Send(8, 0, kAacConfigTag);
    uint32_t audioTime = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t time = i * 40;
      Send(9, time, VideoFrame(i % 25 == 0, i % 3 == 0 ? 80 : 0, 300 + i % 50, static_cast<uint8_t>(i)));
      for (; audioTime <= time; audioTime += 23) Send(8, audioTime, AacFrame(100, static_cast<uint8_t>(audioTime)));
    }
    EXPECT_EQ(writer.Finish(), 0u);
    EXPECT_TRUE(test::ReadFragmented(sink.bytes, samples));
  }
  void Send(uint8_t type, uint32_t time, const std::vector<uint8_t>& tag) {
    EXPECT_EQ(writer.WriteMedia(type, time, tag.data(), static_cast<uint32_t>(tag.size())), 0u);
  }
  uint32_t Finish(CMemorySink& file, const std::atomic<bool>* stop = nullptr) const {
    file.bytes = sink.bytes;
    CMemorySource source(sink.bytes);
    CFastStartInPlace finish(writer.tracks(), writer.title(), writer.duration());
    return finish.Finish(source, file, stop);
  }

  CMemorySink sink;
  CMp4Writer writer{sink, "A title"};
  std::vector<SSample> samples;  // in file order
};

std::vector<SBox> TopLevel(const std::vector<uint8_t>& file) {
  std::vector<SBox> boxes;
  EXPECT_TRUE(test::Boxes(file, 0, file.size(), boxes));
  return boxes;
}

bool Has(const std::vector<SBox>& boxes, const char* type) {
  for (const SBox& box : boxes) {
    if (box.type == type) return true;
  }
  return false;
}

bool FirstMoovIsFragmented(const std::vector<uint8_t>& file) {
  SBox mvex;
  return test::Path(file, {"moov", "mvex"}, mvex);
}

// The samples of a finished file, in the fragmented file's order (track by track there).
void ExpectSameSamples(std::vector<SSample> got, std::vector<SSample> want) {
  auto byTrack = [](const SSample& a, const SSample& b) { return a.track < b.track; };
  std::stable_sort(got.begin(), got.end(), byTrack);
  std::stable_sort(want.begin(), want.end(), byTrack);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].track, want[i].track) << i;
    EXPECT_EQ(got[i].decodeTime, want[i].decodeTime) << i;
    EXPECT_EQ(got[i].composition, want[i].composition) << i;
    EXPECT_EQ(got[i].sync, want[i].sync) << i;
    EXPECT_EQ(got[i].data, want[i].data) << i;
  }
}

struct SCase {
  const char* name;
  double announced;  // seconds; 0: none
  uint32_t frames;   // 40 ms each
  bool stop;
  uint32_t result;
};

TEST(FastStartInPlaceTest, FinishesInPlaceWhenTheMoovFitsAndLeavesTheFileOtherwise) {
  const SCase cases[] = {
      {"fits", 4, 100, false, 0},
      {"grew past the announced duration", 1, 1000, false, CFastStartInPlace::kErrorNoRoom},
      {"no duration: no room", 0, 100, false, CFastStartInPlace::kErrorNoRoom},
      {"stopped", 4, 100, true, CFastStart::kErrorStopped},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    SRecording recording(c.announced, c.frames);
    const std::vector<SBox> fragmented = TopLevel(recording.sink.bytes);
    ASSERT_GE(fragmented.size(), 3u);
    EXPECT_EQ(fragmented[2].type == "free", c.announced > 0);  // the room, after ftyp and moov
    const std::atomic<bool> stop{c.stop};
    CMemorySink file;
    ASSERT_EQ(recording.Finish(file, &stop), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(file.bytes == recording.sink.bytes);
      // The copy, as before, steps over the room.
      CMemorySource source(recording.sink.bytes);
      CMemorySink copy;
      CFastStart fastStart(recording.writer.tracks(), recording.writer.title(), recording.writer.duration());
      ASSERT_EQ(fastStart.Write(source, copy), 0u);
      std::vector<SSample> samples;
      ASSERT_TRUE(test::ReadSampleTables(copy.bytes, samples));
      ExpectSameSamples(samples, recording.samples);
      continue;
    }
    ASSERT_EQ(file.bytes.size(), recording.sink.bytes.size());
    const std::vector<SBox> finished = TopLevel(file.bytes);
    EXPECT_FALSE(Has(finished, "moof"));
    EXPECT_FALSE(Has(finished, "mfra"));
    EXPECT_FALSE(FirstMoovIsFragmented(file.bytes));
    SBox metadata;
    EXPECT_TRUE(test::Path(file.bytes, {"moov", "udta"}, metadata));
    std::vector<SSample> samples;
    ASSERT_TRUE(test::ReadSampleTables(file.bytes, samples));
    ExpectSameSamples(samples, recording.samples);
  }
}

// A kill after any write of the finish leaves a fragmented file whose first fragments play
// (all of them, and continuable, until the renames start) or the finished one.
TEST(FastStartInPlaceTest, EveryWriteLeavesAFragmentedOrAFinishedFile) {
  SRecording recording(4, 100);
  size_t fragmentedStates = 0;
  size_t finishedStates = 0;
  for (size_t patches = 0;; ++patches) {
    SCOPED_TRACE(patches);
    CPatchLimitSink file;
    file.patches = patches;
    const uint32_t result = recording.Finish(file);
    ASSERT_TRUE(result == 0 || result == CPatchLimitSink::kKilled) << result;
    ASSERT_EQ(TopLevel(file.bytes).back().end, file.bytes.size());
    std::vector<SSample> samples;
    if (FirstMoovIsFragmented(file.bytes)) {
      ASSERT_NE(result, 0u);
      ++fragmentedStates;
      ASSERT_TRUE(test::ReadFragmented(file.bytes, samples));
      ASSERT_LE(samples.size(), recording.samples.size());
      ExpectSameSamples(samples, std::vector<SSample>(recording.samples.begin(),
                                                      recording.samples.begin() + static_cast<long>(samples.size())));
      if (samples.size() == recording.samples.size()) {
        CMemorySource source(file.bytes);
        CMp4ReadBack readBack(source);
        uint32_t error = 0;
        EXPECT_EQ(readBack.Open(error), EReadBack::kFragments);
      }
    } else {
      ++finishedStates;
      EXPECT_FALSE(Has(TopLevel(file.bytes), "moof"));
      ASSERT_TRUE(test::ReadSampleTables(file.bytes, samples));
      ExpectSameSamples(samples, recording.samples);
    }
    if (result == 0) break;
  }
  EXPECT_GT(fragmentedStates, 5u);  // the moov's writes, then one rename per fragment
  EXPECT_EQ(finishedStates, 1u);    // the switch is one write: the last
}

}  // namespace
}  // namespace zarn
