#include "sys/config.h"

#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvl::sys::ReadDownloadThreads;
using qvl::sys::ReadLogLevel;
using qvl::sys::ReadPreLaunchWait;

// Writes the test's values into HKCU and removes the whole key afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey); }
  void TearDown() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey); }

  void write(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    qvl::sys::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void writeDword(const wchar_t* name, DWORD value) { write(name, REG_DWORD, &value, sizeof(value)); }
};

TEST_F(RegistryTest, MissingKeyLeavesDefaults) {
  int level = 2, count = 3;
  DWORD wait = 500;
  EXPECT_EQ(ReadLogLevel(level), 2u);
  EXPECT_EQ(ReadDownloadThreads(count), 2u);
  EXPECT_EQ(ReadPreLaunchWait(wait), 2u);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(wait, 500u);
}

TEST_F(RegistryTest, LogLevelValues) {
  struct Case {
    DWORD stored;
    // Levels 0 and 6 are taken. 7 and 0xFFFFFFFF leave the default 2, but the call still returns
    // 0, unlike the thread count, which reports a bad value.
    int expected;
  } cases[] = {{0, 0}, {6, 6}, {7, 2}, {0xFFFFFFFF, 2}};
  for (const auto& c : cases) {
    writeDword(qvl::sys::kLogLevelValue, c.stored);
    int level = 2;
    EXPECT_EQ(ReadLogLevel(level), 0u) << c.stored;
    EXPECT_EQ(level, c.expected) << c.stored;
  }
  const wchar_t text[] = L"6";
  // With its terminator this text takes 4 bytes, as many as a DWORD, so only the type tells them
  // apart.
  write(qvl::sys::kLogLevelValue, REG_SZ, text, sizeof(text));
  int level = 2;
  ReadLogLevel(level);
  EXPECT_EQ(level, 2);
}

TEST_F(RegistryTest, DownloadThreadsRange) {
  struct Case {
    DWORD stored;
    DWORD result;
    // 13 is ERROR_INVALID_DATA. 0x80000000 is negative as an int, so a signed check against the
    // upper limit alone would let it pass.
    int expected;
  } cases[] = {{1, 0, 1}, {32, 0, 32}, {0, 13, 3}, {33, 13, 3}, {0x80000000u, 13, 3}};
  for (const auto& c : cases) {
    writeDword(qvl::sys::kDownloadThreadsValue, c.stored);
    // Set anew in each round, so that a value from the round before can't pass for the default.
    int count = 3;
    EXPECT_EQ(ReadDownloadThreads(count), c.result) << c.stored;
    EXPECT_EQ(count, c.expected) << c.stored;
  }
}

TEST_F(RegistryTest, DownloadThreadsWrongTypes) {
  const wchar_t text[] = L"8";
  write(qvl::sys::kDownloadThreadsValue, REG_SZ, text, sizeof(text));
  int count = 3;
  EXPECT_NE(ReadDownloadThreads(count), 0u);
  EXPECT_EQ(count, 3);

  // An 8-byte number does not fit the 4-byte query buffer.
  const unsigned long long wide = 8;
  write(qvl::sys::kDownloadThreadsValue, REG_QWORD, &wide, sizeof(wide));
  EXPECT_EQ(ReadDownloadThreads(count), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 3);
}

TEST_F(RegistryTest, PreLaunchWaitRangeAndTypes) {
  struct Case {
    DWORD stored;
    DWORD result;
    DWORD expected;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {500, 0, 500}, {501, 13, 500}, {0xFFFFFFFFu, 13, 500}};
  for (const auto& c : cases) {
    writeDword(qvl::sys::kPreLaunchWaitValue, c.stored);
    DWORD wait = 500;
    EXPECT_EQ(ReadPreLaunchWait(wait), c.result) << c.stored;
    EXPECT_EQ(wait, c.expected) << c.stored;
  }
  const wchar_t text[] = L"0";
  write(qvl::sys::kPreLaunchWaitValue, REG_SZ, text, sizeof(text));
  DWORD wait = 500;
  EXPECT_NE(ReadPreLaunchWait(wait), 0u);
  EXPECT_EQ(wait, 500u);
}

}  // namespace
