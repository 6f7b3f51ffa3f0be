#include "base/byte_order.h"
#include "mp4/box_writer.h"
#include "mp4/fragment_flags.h"
#include "mp4/fragment_reader.h"
#include "memory_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace zarn {
namespace {

struct SRead {
  std::vector<SFragmentRun> runs;
  std::vector<SFragmentSample> samples;
  uint32_t error = 0;
};

SRead ReadAll(const std::vector<uint8_t>& file) {
  CMemorySource source(file);
  CFragmentReader reader(source);
  SRead read;
  SFragmentRun run;
  while (reader.NextRun(run)) {
    read.runs.push_back(run);
    SFragmentSample sample;
    while (reader.NextSample(sample)) read.samples.push_back(sample);
  }
  read.error = reader.error();
  return read;
}

// A file of one box before the fragment, the moof that traf writes, and an mdat of mdatBytes.
std::vector<uint8_t> FileWith(const std::function<void(CBoxWriter&)>& traf, uint32_t mdatBytes = 64) {
  std::vector<uint8_t> file;
  CBoxWriter box(file);
  box.Open("ftyp");
  box.FourCc("isom");
  box.Close();
  box.Open("moof");
  box.OpenFull("mfhd", 0, 0);
  box.U32(1);
  box.Close();
  traf(box);
  box.Close();
  box.U32(8 + mdatBytes);
  box.FourCc("mdat");
  box.Zeros(mdatBytes);
  return file;
}

// Opens a traf of trackId based on the moof, with its tfdt unless told otherwise; the caller
// adds its runs and closes it.
void OpenTraf(CBoxWriter& box, uint32_t trackId, uint64_t decodeTime, bool tfdt = true) {
  box.Open("traf");
  box.OpenFull("tfhd", 0, kTfhdDefaultBaseIsMoof);
  box.U32(trackId);
  box.Close();
  if (!tfdt) return;
  box.OpenFull("tfdt", 1, 0);
  box.U64(decodeTime);
  box.Close();
}

TEST(FragmentReaderTest, DefaultsBaseOffsetsAndRunsThatFollowEachOther) {
  // One traf with defaults and an explicit base, two runs (the second without a data
  // offset); a second traf based on the moof, with per-sample fields.
  const std::vector<uint8_t> file = FileWith([](CBoxWriter& box) {
    box.Open("traf");
    box.OpenFull("tfhd", 0, kTfhdBaseDataOffset | kTfhdDefaultDuration | kTfhdDefaultSize | kTfhdDefaultFlags);
    box.U32(1);
    box.U64(20);  // base data offset
    box.U32(40);  // duration
    box.U32(3);   // size
    box.U32(kSampleIsNonSync);
    box.Close();
    box.OpenFull("tfdt", 0, 0);
    box.U32(1000);
    box.Close();
    box.OpenFull("trun", 0, kTrunDataOffset | kTrunFirstSampleFlags);
    box.U32(2);
    box.U32(4);  // data at 24
    box.U32(kSampleDependsOnNone);
    box.Close();
    box.OpenFull("trun", 0, 0);
    box.U32(1);
    box.Close();
    box.Close();
    OpenTraf(box, 2, 5000000000ull);
    box.OpenFull("trun", 1, kTrunDataOffset | kTrunSampleDuration | kTrunSampleSize | kTrunSampleComposition);
    box.U32(2);
    box.U32(0);  // at the moof itself: only the offsets are checked here
    for (uint32_t i = 0; i < 2; ++i) {
      box.U32(23);
      box.U32(5 + i);
      box.U32(static_cast<uint32_t>(-10));
    }
    box.Close();
    box.Close();
  });
  const SRead read = ReadAll(file);
  ASSERT_EQ(read.error, 0u);
  ASSERT_EQ(read.runs.size(), 3u);
  EXPECT_EQ(read.runs[0].trackId, 1u);
  EXPECT_EQ(read.runs[0].dataOffset, 24u);
  EXPECT_EQ(read.runs[0].bytes, 6u);
  EXPECT_EQ(read.runs[1].dataOffset, 30u);  // where the run before it ended
  EXPECT_EQ(read.runs[1].samples, 1u);
  EXPECT_EQ(read.runs[2].trackId, 2u);
  EXPECT_EQ(read.runs[2].dataOffset, 12u);  // the moof's offset: after the 12-byte ftyp
  EXPECT_EQ(read.runs[2].bytes, 11u);
  ASSERT_EQ(read.samples.size(), 5u);
  EXPECT_TRUE(read.samples[0].sync);  // the first sample's own flags
  EXPECT_FALSE(read.samples[1].sync);
  EXPECT_EQ(read.samples[1].decodeTime, 1040);
  EXPECT_EQ(read.samples[2].decodeTime, 1080);  // the second run goes on from the first
  EXPECT_EQ(read.samples[2].size, 3u);
  EXPECT_EQ(read.samples[3].decodeTime, 5000000000);
  EXPECT_EQ(read.samples[4].decodeTime, 5000000023);
  EXPECT_EQ(read.samples[4].size, 6u);
  EXPECT_EQ(read.samples[4].composition, -10);
  EXPECT_TRUE(read.samples[4].sync);  // no flags at all: the default 0
}

// A well-formed traf, with one field changed by change.
void Traf(CBoxWriter& box, const std::function<void(CBoxWriter&)>& change = nullptr, uint32_t count = 1,
          uint32_t dataOffset = 0, bool tfdt = true) {
  OpenTraf(box, 1, 0, tfdt);
  box.OpenFull("trun", 1, kTrunDataOffset | kTrunSampleSize | kTrunSampleDuration);
  box.U32(count);
  box.U32(dataOffset);
  box.U32(1);
  box.U32(4);
  if (change) change(box);
  box.Close();
  box.Close();
}

TEST(FragmentReaderTest, MalformedFilesEndTheWalkWithInvalidData) {
  struct SCase {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<SCase> cases;
  std::vector<uint8_t> file = FileWith([](CBoxWriter& box) { Traf(box); });
  cases.push_back({"a torn box header at the end", file});
  cases.back().file.resize(file.size() + 5);
  cases.push_back({"a box larger than the file", file});
  PutU32BE(&cases.back().file[file.size() - 72], 1000);
  cases.push_back({"a box smaller than its header", file});
  PutU32BE(&cases.back().file[file.size() - 72], 4);
  cases.push_back({"a trun with more samples than entries", FileWith([](CBoxWriter& box) { Traf(box, nullptr, 2); })});
  cases.push_back({"samples past the end of the file", FileWith([](CBoxWriter& box) { Traf(box, nullptr, 1, 200); })});
  cases.push_back({"a data offset before the file's start",
                   FileWith([](CBoxWriter& box) { Traf(box, nullptr, 1, static_cast<uint32_t>(-100)); })});
  cases.push_back({"a traf without a tfdt", FileWith([](CBoxWriter& box) { Traf(box, nullptr, 1, 0, false); })});
  cases.push_back({"a sample count no moof could hold", FileWith([](CBoxWriter& box) {
                     OpenTraf(box, 1, 0);
                     box.OpenFull("trun", 0, 0);
                     box.U32(0xFFFFFFFF);
                     box.Close();
                     box.Close();
                   })});
  cases.push_back({"decode times past 64 bits", FileWith([](CBoxWriter& box) {
                     OpenTraf(box, 1, 0x7FFFFFFFFFFFFFF0ull);
                     box.OpenFull("trun", 0, kTrunSampleDuration);
                     box.U32(1);
                     box.U32(100);
                     box.Close();
                     box.Close();
                   })});
  // A moof above the bound, in a file large enough to hold it.
  std::vector<uint8_t> large(CFragmentReader::kMaxMoofBytes + 16, 0);
  PutU32BE(&large[0], CFragmentReader::kMaxMoofBytes + 8);
  std::memcpy(&large[4], "moof", 4);
  cases.push_back({"a moof above the bound", large});
  for (const SCase& c : cases) {
    EXPECT_EQ(ReadAll(c.file).error, CFragmentReader::kErrorInvalidData) << c.what;
  }
  EXPECT_EQ(ReadAll(file).error, 0u);
  EXPECT_EQ(ReadAll(file).samples.size(), 1u);
}

}  // namespace
}  // namespace zarn
