// Loads zarnlib.dll (or a DLL with the same exports) the way a host does, with LoadLibraryW
// and GetProcAddress, and holds a pointer for each of the 28 exported names.
//
// Owner: the test; the destructor calls FreeLibrary (the library's detach then runs).
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"
#include "zarnlib.h"

#include <string>

namespace qvl::apitest {

struct SZarnExports {
  PFN_hrtmp_start start = nullptr;
  PFN_hrtmp_stop stop = nullptr;
  PFN_hrtmp_startDownload startDownload = nullptr;
  PFN_hrtmp_pauseDownload pauseDownload = nullptr;
  PFN_hrtmp_resumeDownload resumeDownload = nullptr;
  PFN_hrtmp_stopDownload stopDownload = nullptr;
  PFN_hrtmp_stopDownloadAll stopDownloadAll = nullptr;
  PFN_hrtmp_existsDownload existsDownload = nullptr;
  PFN_hrtmp_downloadCount downloadCount = nullptr;
  PFN_hrtmp_downloadIdAt downloadIdAt = nullptr;
  PFN_hrtmp_getDownloadUrl getDownloadUrl = nullptr;
  PFN_hrtmp_getDownloadTitle getDownloadTitle = nullptr;
  PFN_hrtmp_getDownloadOutput getDownloadOutput = nullptr;
  PFN_hrtmp_getDownloadDuration getDownloadDuration = nullptr;
  PFN_hrtmp_isDownloadComplete isDownloadComplete = nullptr;
  PFN_hrtmp_getDownloadState getDownloadState = nullptr;
  PFN_hrtmp_getDownloadProgress getDownloadProgress = nullptr;
  PFN_hrtmp_getDownloadElapsedTime getDownloadElapsedTime = nullptr;
  PFN_hrtmp_getDownloadSpeed getDownloadSpeed = nullptr;
  PFN_hrtmp_setDownloadCallback setDownloadCallback = nullptr;
  PFN_hrtmp_setDownloadCallbackFunctions setDownloadCallbackFunctions = nullptr;
  PFN_hrtmp_setSendRtmpPacketCallback setSendRtmpPacketCallback = nullptr;
  PFN_hrtmp_setSendRtmpPacketCallbackFunctions setSendRtmpPacketCallbackFunctions = nullptr;
  PFN_hrtmp_sendCmd2Item sendCmd2Item = nullptr;
  PFN_hrtmp_sendCmd sendCmd = nullptr;
  PFN_hrtmp_is3rdPluginInstalled is3rdPluginInstalled = nullptr;
  PFN_hrtmp_getVersion getVersion = nullptr;
  PFN_hrtmp_getErrorText getErrorText = nullptr;
  PFN_hrtmp_getFailureText getFailureText = nullptr;
};

// The name of the mutex that the test programs hold while they change DownloadThreads or load
// the library (which reads it), so that they can run side by side.
constexpr const wchar_t* kRegistryMutexName = L"zarn_tests_download_threads";

class CZarnLib {
 public:
  // Loads name from the test program's folder (where the build copies it).
  explicit CZarnLib(const wchar_t* name = L"zarnlib.dll");
  ~CZarnLib();
  CZarnLib(const CZarnLib&) = delete;
  CZarnLib& operator=(const CZarnLib&) = delete;

  // True when the DLL loaded and all 28 names resolved.
  bool ok() const { return module_.valid() && missing_.empty(); }
  const std::string& missing() const { return missing_; }
  HMODULE module() const { return module_.get(); }
  FARPROC raw(const char* name) const { return module_ ? ::GetProcAddress(module_.get(), name) : nullptr; }

  // Unloads now (the destructor then does nothing).
  void unload();

  const SZarnExports* operator->() const { return &exports_; }

 private:
  template <typename T>
  void resolve(T& slot, const char* name);

  qvl::sys::UniqueLibrary module_;  // released by unload(): unloading is what many tests look at
  SZarnExports exports_;
  std::string missing_;
};

// The folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

}  // namespace qvl::apitest
