#include "app/fast_start_file.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_writer.h"
#include "mp4_reader.h"
#include "win/buffered_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zarn {
namespace {

std::vector<uint8_t> ReadWhole(const std::wstring& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A finished fragmented file of AAC frames on disk, and the writer that knows its tracks.
class FastStartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + L"zarn_fast_start_file_test_" + std::to_wstring(::GetCurrentProcessId()) + L".mp4";
    CBufferedFile file;
    ASSERT_EQ(file.Create(path_), 0u);
    CMp4Writer* writer = new CMp4Writer(file, "t");
    writer_.reset(writer);
    const uint8_t config[] = {0xAF, 0x00, 0x12, 0x10};
    ASSERT_EQ(writer->WriteMedia(8, 0, config, sizeof config), 0u);
    std::vector<uint8_t> frame(2 + 3000, 0x5A);
    frame[0] = 0xAF;
    frame[1] = 0x01;
    for (uint32_t i = 0; i < 2000; ++i) {
      ASSERT_EQ(writer->WriteMedia(8, i * 23, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    }
    ASSERT_EQ(writer->Finish(), 0u);
    ASSERT_EQ(file.Close(), 0u);
    fragmented_ = ReadWhole(path_);
  }
  void TearDown() override {
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW((path_ + L".faststart").c_str());
  }

  std::wstring path_;
  std::unique_ptr<CMp4Writer> writer_;
  std::vector<uint8_t> fragmented_;
};

TEST_F(FastStartFileTest, AStopDeletesTheCopyAndLeavesTheFragmentedFile) {
  std::atomic<bool> stop{true};
  uint64_t size = 0;
  EXPECT_EQ(RewriteFastStart(path_, *writer_, size, &stop), CFastStart::kErrorStopped);
  EXPECT_FALSE(Exists(path_ + L".faststart"));
  EXPECT_EQ(ReadWhole(path_), fragmented_);
}

TEST_F(FastStartFileTest, TheRewriteReplacesTheFileAndALeftoverCopyGoesWithTheNextDownload) {
  std::atomic<bool> stop{false};
  uint64_t size = 0;
  ASSERT_EQ(RewriteFastStart(path_, *writer_, size, &stop), 0u);
  const std::vector<uint8_t> rewritten = ReadWhole(path_);
  EXPECT_EQ(rewritten.size(), size);
  std::vector<test::SBox> boxes;
  ASSERT_TRUE(test::Boxes(rewritten, 0, rewritten.size(), boxes));
  std::vector<std::string> types;
  for (const test::SBox& box : boxes) types.push_back(box.type);
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  EXPECT_FALSE(Exists(path_ + L".faststart"));
  // A copy that a killed rewrite left.
  std::ofstream(std::string(path_.begin(), path_.end()) + ".faststart") << "torn";
  ASSERT_TRUE(Exists(path_ + L".faststart"));
  RemoveLeftoverFastStart(path_);
  EXPECT_FALSE(Exists(path_ + L".faststart"));
  EXPECT_TRUE(Exists(path_));
}

}  // namespace
}  // namespace zarn
