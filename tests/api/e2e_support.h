// Helpers of the end-to-end tests: the DownloadThreads setting, the downloader processes a
// test host has started, its own threads, and named events that scripts signal.
#pragma once

#include "sys/named_mutex.h"
#include "sys/unique_handle.h"
#include "sys/win.h"
#include "thread_count.h"
#include "zarnlib_loader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::apitest {

// Sets HKCU\SOFTWARE\Quorvel\ZARN\DownloadThreads while it lives (the library reads it when it
// is loaded); the destructor removes the value. It holds the registry mutex all the while, so a
// test drops it as soon as the library has loaded.
class CDownloadThreadsSetting {
 public:
  enum class Kind { Absent, Number, Text };
  CDownloadThreadsSetting(Kind kind, DWORD number = 0, const wchar_t* text = L"");
  ~CDownloadThreadsSetting();
  CDownloadThreadsSetting(const CDownloadThreadsSetting&) = delete;
  CDownloadThreadsSetting& operator=(const CDownloadThreadsSetting&) = delete;
  bool ok() const { return ok_; }

 private:
  qvl::sync::CNamedMutex mutex_{kRegistryMutexName};
  bool ok_ = false;
};

// Process identifiers of the live zarn.exe processes this process started.
std::vector<DWORD> LiveDownloaders();
// Polls (bounded) until none is left; false if some still live after timeoutMs.
bool NoDownloaderWithin(DWORD timeoutMs);

// Threads of this process: tests/tools/thread_count.h.
using qvl::testtools::ThreadCount;
using qvl::testtools::ThreadCountFallsTo;

// Points the downloaders this process starts from now on (they inherit its environment) at a
// new record folder.
void UseFreshRecordFolder();

// The output of the downloads whose output does not matter: a folder alone is not rebuilt, so
// it adds no parameter notification, and the test downloader writes nothing.
constexpr const wchar_t* kAnyOutput = L"C:\\zarn-test-out\\";

// The live downloader of download id, from its record file (0 when not known or not alive).
DWORD DownloaderOf(uint64_t id);

// A named manual-reset event that a script's signal=NAME step sets.
class CScriptSignal {
 public:
  CScriptSignal();
  const std::wstring& name() const { return name_; }
  bool wait(DWORD timeoutMs = 20000) const;

 private:
  std::wstring name_;
  qvl::sys::UniqueHandle event_;
};

// Private bytes of this process.
size_t PrivateBytes();

}  // namespace qvl::apitest
