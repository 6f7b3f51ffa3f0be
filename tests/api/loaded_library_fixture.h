// The fixture of the tests that load zarnlib.dll (or the probe DLL) the way a host does:
// DownloadThreads set for the load (the engine reads it as it is created), a fresh record
// folder for the downloaders, the library loaded, a recording host registered and the engine
// started. TearDown stops a library that is still loaded and unloads it (its detach runs).
//
// Threads: the test's thread; the recorder hears on the library's dispatch thread.
#pragma once

#include "e2e_support.h"
#include "host_recorder.h"
#include "zarnlib_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvl::apitest {

// The DownloadThreads value a library is loaded with.
struct SThreadsSetting {
  CDownloadThreadsSetting::Kind kind = CDownloadThreadsSetting::Kind::Absent;
  DWORD number = 0;
  const wchar_t* text = L"";
};

class CLoadedLibraryFixture : public ::testing::Test {
 protected:
  using Setting = CDownloadThreadsSetting;
  using SNote = qvl::enginetest::SNote;

  void TearDown() override;

  // Unloads the library loaded before, if any, then loads dll with threads set; nothing is
  // registered or started.
  void loadLibrary(const wchar_t* dll = L"zarnlib.dll", SThreadsSetting threads = {});
  // zarnlib.dll with DownloadThreads as given, the recorder as callback object, and started.
  void load(Setting::Kind kind = Setting::Kind::Absent, DWORD number = 0, const wchar_t* text = L"");
  // The recorder as callback object and as the eight plain functions.
  void listen();

  CZarnLib& lib() { return *lib_; }

  // Registers url (title "title", format 1); 0 when the library refuses.
  uint64_t add(const std::wstring& url, const wchar_t* output = kAnyOutput);
  uint32_t state(uint64_t id);

  bool waitFor(const std::function<bool(const std::vector<SNote>&)>& done, int seconds = 30);
  bool waitStarted(uint64_t id);
  // Until the download has its final notification (qvl::enginetest::IsFinal).
  bool waitFinal(uint64_t id);
  bool waitAllFinal(const std::vector<uint64_t>& ids, int seconds = 120);

  qvl::enginetest::CHostRecorder recorder_;
  std::unique_ptr<CZarnLib> lib_;
};

}  // namespace qvl::apitest
