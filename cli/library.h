// zarnlib.dll as a host sees it: loaded by path, its exports looked up by name.
//
// Owned by the main thread. The function pointers may be called from any thread the
// library allows (the notification thread only calls the queries).
#pragma once

#include "zarnlib.h"

#include "sys/unique_handle.h"

#include <string>

namespace zarnget {

class CLibrary {
 public:
  // Loads the DLL and resolves every export zarnget uses. False with a reason on failure.
  bool Load(const std::wstring& path, std::wstring& error);
  // Unloads the DLL; the library stops a started engine itself on unload.
  void Unload();

  // The output path the library holds for a download, or empty when it has none (ended).
  std::wstring DownloadOutput(uint64_t id) const;

  PFN_hrtmp_start start = nullptr;
  PFN_hrtmp_stop stop = nullptr;
  PFN_hrtmp_startDownload startDownload = nullptr;
  PFN_hrtmp_stopDownloadAll stopDownloadAll = nullptr;
  PFN_hrtmp_existsDownload existsDownload = nullptr;
  PFN_hrtmp_getDownloadState getDownloadState = nullptr;
  PFN_hrtmp_getDownloadOutput getDownloadOutput = nullptr;
  PFN_hrtmp_setDownloadCallback setDownloadCallback = nullptr;
  // Also given to DescribeFailure while the library is loaded.
  PFN_hrtmp_getFailureText getFailureText = nullptr;

 private:
  template <typename Pfn>
  bool Resolve(Pfn& target, const char* name, std::wstring& error);

  qvl::sys::UniqueLibrary module_;
};

// zarnlib.dll in the folder of the running executable.
std::wstring LibraryPathBesideExe();

}  // namespace zarnget
