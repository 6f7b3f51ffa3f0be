// The search for zarn.exe, in a program that has no downloader beside it, so that every
// candidate can be made to exist or not.
#include "install_guard.h"
#include "item/download_item.h"
#include "item/downloader_process.h"
#include "item_test_support.h"
#include "log_capture.h"
#include "logger/log_level.h"
#include "recording_callback.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qvl::itemtest {
namespace {

using qvl::item::findDownloaderExe;
using ::testing::ElementsAre;

std::wstring systemFolderExe() {
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\zarn.exe";
}

TEST(DownloaderSearch, WithNothingInstalledTheLibraryFolderIsReturnedUnchecked) {
  // A zarn.exe beside this program would be found before the last candidate and hide it, so its
  // absence is checked first.
  ASSERT_EQ(::GetFileAttributesW((qvl::item::getHostExeFolder() + L"zarn.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  // Tests link the library statically: no library module, no last candidate.
  EXPECT_EQ(findDownloaderExe(nullptr), L"");
  // kernel32.dll stands in for the library module because it is loaded in every Windows program
  // and lies in the system folder. The search returns that folder's zarn.exe although nothing is
  // there, and the missing file comes to light only in launchDownloader.
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  ASSERT_EQ(findDownloaderExe(kernel), systemFolderExe());

  qvl::sys::UniqueHandle process;
  EXPECT_EQ(qvl::item::launchDownloader(process, findDownloaderExe(kernel), 1, L"u", L"t", L"o", 0),
            qvl::item::kLaunchExeNotFound);
  EXPECT_FALSE(process.valid());
}

struct SearchCase {
  const char* name;
  std::vector<std::wstring> sharedFiles;        // below the shared folder
  std::vector<std::wstring> sharedDirectories;  // below the shared folder
  bool besideHost;                              // a zarn.exe beside this program
  std::wstring expected;                        // below the shared folder; "host": beside this program; "": none
};

TEST(DownloaderSearch, CandidatesComeInOrderAndDirectoriesAreSkipped) {
  // The first four cases take the winner away one at a time, so each candidate wins once while the
  // later ones still exist. The last case leaves out the host's file too, so skipping the three
  // directories must end in an empty path.
  const SearchCase cases[] = {
      {"bin wins over dll", {L"bin\\zarn.exe", L"dll\\zarn.exe", L"zarn.exe"}, {}, true, L"bin\\zarn.exe"},
      {"dll wins over the shared folder", {L"dll\\zarn.exe", L"zarn.exe"}, {}, true, L"dll\\zarn.exe"},
      {"the shared folder wins over the host's", {L"zarn.exe"}, {}, true, L"zarn.exe"},
      {"the host's folder", {}, {}, true, L"host"},
      {"a directory named zarn.exe is skipped", {L"zarn.exe"}, {L"bin\\zarn.exe"}, false, L"zarn.exe"},
      {"directories only", {}, {L"bin\\zarn.exe", L"dll\\zarn.exe", L"zarn.exe"}, false, L""},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard lives for one round of the loop, so a case's files are gone before the next
    // starts; otherwise the bin file of the first case would also win the second.
    CInstallGuard install;
    for (const std::wstring& directory : c.sharedDirectories) ASSERT_TRUE(install.addDirectory(directory));
    for (const std::wstring& file : c.sharedFiles) ASSERT_TRUE(install.addJunk(file));
    const std::wstring besideHost = qvl::item::getHostExeFolder() + L"zarn.exe";
    if (c.besideHost) {
      ASSERT_TRUE(install.addJunkAt(besideHost));
    }
    const std::wstring expected = c.expected == L"host" ? besideHost
                                  : c.expected.empty()  ? std::wstring()
                                                        : install.sharedFolder() + L"\\" + c.expected;
    EXPECT_EQ(findDownloaderExe(nullptr), expected);
  }
}

TEST(DownloaderSearch, RunWithoutDownloaderFailsWith822) {
  // Captured lines outlive a test, so earlier ones are cleared; the last check accepts exactly one
  // error line.
  CLogCapture::Install();
  CLogCapture::Clear();
  CRecordingCallback callback;
  // Declared after callback, item is destroyed first, so the pointer it was given stays valid for
  // its whole life.
  qvl::item::CDownloadItem item(77);
  item.setDownloadCallback(&callback);
  EXPECT_EQ(item.run(L"script:complete", L"t", L"o", 0), static_cast<uint32_t>(HRTMP_E_LAUNCH));
  EXPECT_EQ(item.getState(), HRTMP_STATE_FAILED);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"failed"));
  // One failure shows as three codes: run returns HRTMP_E_LAUNCH, the callback gets
  // HRTMP_E_UNSPECIFIED with 0, and the log carries the launch's own 2.
  EXPECT_EQ(callback.notifications().back().first, static_cast<uint32_t>(HRTMP_E_UNSPECIFIED));
  EXPECT_EQ(callback.notifications().back().second, 0u);
  // No path at all: the launch refuses with 2.
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError),
              ElementsAre(itemLine(77, L". Failed to run downloader exe. Error: 2")));
}

}  // namespace
}  // namespace qvl::itemtest
