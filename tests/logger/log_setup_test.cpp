// The logging set-up of the library's start, against the real registry key and log file.
#include "logger/log_setup.h"

#include "log_file_support.h"
#include "logger/log.h"
#include "logger/log_file_path.h"
#include "sys/config.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <string>

namespace qvl::logger {
namespace {

using namespace qvl::logger::testing;

// Puts a log level into the current user's registry key, calls SetUpLogging, logs through the
// macros and counts the lines in the real log file. The key is deleted before and after each test,
// so that no stored level carries over. The file is not emptied, so each test looks for marker
// texts of its own. The file is polled until a line shows up, not read once right after logging.
class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey); }
  void TearDown() override {
    ReleaseLogSender();
    ::RegDeleteKeyW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey);
  }

  void WriteLogLevel(DWORD value) {
    qvl::sys::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), qvl::sys::kLogLevelValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                               sizeof(value)),
              ERROR_SUCCESS);
  }

  // A text no earlier run has logged.
  static std::wstring Marker(const wchar_t* what) {
    // The process id and the tick count set runs apart. Two markers made within the same tick
    // differ only by their what text, so a test must pass different ones.
    return std::wstring(what) + L" " + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64());
  }

  // How often text occurs in the log file.
  static size_t CountInLog(const std::wstring& text) {
    const auto bytes = ReadFileBytes(GetLogFilePath());
    std::wstring content;
    content.reserve(bytes.size() / 2);
    // Joins two bytes into one UTF-16 unit, low byte first: 0x41 0x00 gives L'A'. An odd byte at
    // the end is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) content += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    size_t count = 0;
    for (size_t at = content.find(text); at != std::wstring::npos; at = content.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(LogSetupTest, ThresholdFromTheRegistryAndLinesInTheLogFile) {
  WriteLogLevel(kLevelInfo);
  SetUpLogging();
  EXPECT_EQ(GetLogSender()->threshold(), kLevelInfo);
  const std::wstring info = Marker(L"info");
  const std::wstring trace = Marker(L"trace");
  // The trace line is logged before the info line, so that once the info line is in the file, a
  // missing trace line means it was filtered and not merely late.
  LOG_TRACE(L"Mgr") << trace;
  LOG_INFO(L"Mgr") << info;
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(L"[INFRM] [") > 0 && CountInLog(info) == 1; }));
  EXPECT_EQ(CountInLog(trace), 0u);

  // Shut-down: the creation reference was the last one.
  EXPECT_EQ(ReleaseLogSender(), 0);
  // The call makes a new sender with threshold 0, which TearDown releases.
  EXPECT_EQ(GetLogSender()->threshold(), 0);
}

TEST_F(LogSetupTest, DefaultsToErrorWithoutARegistryValue) {
  SetUpLogging();
  EXPECT_EQ(GetLogSender()->threshold(), kLevelError);
}

TEST_F(LogSetupTest, SettingUpTwiceWritesEachLineOnce) {
  WriteLogLevel(kLevelError);
  SetUpLogging();
  const std::wstring first = Marker(L"one appender");
  LOG_ERROR(L"Mgr") << first;
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(first) == 1; }));

  SetUpLogging();  // a second start without a stop: a second appender on the same file
  const std::wstring second = Marker(L"two appenders");
  // The semicolon closes the number: without it, a search for #1 would also hit #10 to #19.
  for (int i = 0; i < 20; ++i) LOG_ERROR(L"Mgr") << second << L" #" << i << L";";
  // Waiting for the last line is enough, as the loop below then expects the earlier ones to be
  // there too.
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(second + L" #19;") == 1; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(CountInLog(second + L" #" + std::to_wstring(i) + L";"), 1u) << i;
  EXPECT_EQ(ReleaseLogSender(), 0);  // destroys both appenders without blocking
}

}  // namespace
}  // namespace qvl::logger
