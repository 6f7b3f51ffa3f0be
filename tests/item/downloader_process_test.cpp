// The downloader's command line, the shared folder and the launch refusals.
#include "downloader_record.h"
#include "item/downloader_process.h"
#include "sys/module.h"
#include "sys/quote_argument.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

namespace qvl::itemtest {
namespace {

using qvl::item::buildDownloaderCommandLine;
using qvl::item::findDownloaderExe;
using qvl::sys::QuoteArgument;

// CommandLineToArgvW returns one block that the caller must free, so the arguments are copied
// while owned still holds it. If the split fails, argv is null and the result is empty.
std::vector<std::wstring> splitLikeWindows(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  qvl::sys::UniqueLocal owned(reinterpret_cast<HLOCAL>(argv));
  std::vector<std::wstring> args;
  for (int i = 0; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
  return args;
}

TEST(DownloaderCommandLine, EveryValueSurvivesTheSplit) {
  // Most values mix backslashes and quotes because a run of backslashes is special to the splitter
  // only when a quote follows it.
  const std::wstring values[] = {
      L"plain",       L"",       L"with space", L"say \"hi\"",        L"C:\\out dir\\",
      L"C:\\dir\\\\", L"a\\\"b", L"a\\\\\"b",   L"\\\\server\\share", L"\"",
      L"\\",          L"\"\"",   L"tab\there",  L"end\\\"",
  };
  for (const std::wstring& value : values) {
    SCOPED_TRACE(testing::PrintToString(value));
    const std::vector<std::wstring> args =
        splitLikeWindows(L"\"C:\\x\\zarn.exe\" " + QuoteArgument(value) + L" /next " + QuoteArgument(value) + L" ");
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1], value);
    EXPECT_EQ(args[2], L"/next");
    EXPECT_EQ(args[3], value);
  }
}

TEST(DownloaderCommandLine, ValuesWithoutQuoteOrTrailingBackslashAreWrittenUnchanged) {
  EXPECT_EQ(QuoteArgument(L"C:\\a b\\c.flv"), L"\"C:\\a b\\c.flv\"");
  EXPECT_EQ(QuoteArgument(L"say \"hi\""), L"\"say \\\"hi\\\"\"");
  EXPECT_EQ(QuoteArgument(L"C:\\d\\"), L"\"C:\\d\\\\\"");
}

TEST(DownloaderCommandLine, HasTheFixedLayoutAndEndsWithASpace) {
  // 18446744073709551615 is 2^64 - 1, so a signed or 32-bit conversion of that number would show,
  // and -3 shows that the format keeps its sign.
  const std::wstring line =
      buildDownloaderCommandLine(L"C:\\p\\zarn.exe", 4321, 18446744073709551615ull, L"rtmp://h/a", L"t", L"o.flv", -3);
  EXPECT_EQ(line, std::wstring(L"\"C:\\p\\zarn.exe\" /key \"") + ZARN_LAUNCH_KEY +
                      L"\" /pid 4321 /iid 18446744073709551615 /url \"rtmp://h/a\" /title \"t\" /output \"o.flv\" "
                      L"/format -3 ");
}

TEST(DownloaderLaunch, RefusesMissingPathsAndDirectories) {
  qvl::sys::UniqueHandle process;
  EXPECT_EQ(qvl::item::launchDownloader(process, L"", 1, L"u", L"t", L"o", 0), qvl::item::kLaunchNoPath);
  EXPECT_EQ(qvl::item::launchDownloader(process, L"C:\\no\\such\\zarn.exe", 1, L"u", L"t", L"o", 0),
            qvl::item::kLaunchExeNotFound);
  // The Windows folder exists but is a directory, so a check for mere existence would let it
  // through.
  wchar_t windows[MAX_PATH] = {};
  ASSERT_NE(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  EXPECT_EQ(qvl::item::launchDownloader(process, windows, 1, L"u", L"t", L"o", 0), qvl::item::kLaunchExeNotFound);
  EXPECT_FALSE(process.valid());
}

TEST(DownloaderLaunch, StartsTheLongestCommandLineTheSystemTakesAndRefusesOneMore) {
  const std::wstring exe = findDownloaderExe(qvl::sys::GetLibraryModule());  // the test downloader
  // With an empty url, fixed counts every character except the url's, and each x adds exactly one
  // because it needs no escaping. If fixed had 200 characters, the refused url would have 32567
  // and the accepted one 32566.
  const std::wstring fixed = buildDownloaderCommandLine(exe, ::GetCurrentProcessId(), 1, L"", L"t", L"o", 0);
  const size_t longest = 32766;  // characters, without the terminating zero
  qvl::sys::UniqueHandle process;
  const std::wstring tooLong(longest + 1 - fixed.size(), L'x');
  EXPECT_EQ(qvl::item::launchDownloader(process, exe, 1, tooLong, L"t", L"o", 0), qvl::item::kLaunchLineTooLong);
  EXPECT_FALSE(process.valid());

  const std::wstring fits(longest - fixed.size(), L'x');
  ASSERT_EQ(qvl::item::launchDownloader(process, exe, 1, fits, L"t", L"o", 0), 0u);
  // TerminateProcess returns before the process has ended, so the wait has to come before the file
  // is deleted.
  ASSERT_TRUE(process.valid());
  ::TerminateProcess(process.get(), 0);  // it has no library to talk to
  ::WaitForSingleObject(process.get(), 10000);
  ::DeleteFileW(qvl::testtools::RecordPath(::GetCurrentProcessId(), 1).c_str());
}

TEST(DownloaderSearch, SharedFolderIsTheMakersFolderUnderCommonProgramFiles) {
  wchar_t common[MAX_PATH] = {};
  ASSERT_TRUE(
      SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_DEFAULT, common)));
  EXPECT_EQ(qvl::item::getSharedProgramFolder(), std::wstring(common) + L"\\Quorvel");
}

}  // namespace
}  // namespace qvl::itemtest
