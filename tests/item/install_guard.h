// Puts copies of the test downloader (the zarn.exe beside the test program), or files that
// only look like it, into the shared program folder, <common program files>\Quorvel, and
// removes everything it created when it goes out of scope. Tests that use it take the CTest lock "zarn_install".
#pragma once

#include <string>
#include <vector>

namespace qvl::itemtest {

class CInstallGuard {
 public:
  CInstallGuard();
  ~CInstallGuard();
  CInstallGuard(const CInstallGuard&) = delete;
  CInstallGuard& operator=(const CInstallGuard&) = delete;

  const std::wstring& sharedFolder() const { return shared_; }
  // relative is a path below the shared folder; missing folders are created.
  bool addDownloader(const std::wstring& relative);
  bool addDirectory(const std::wstring& relative);
  // A file that is no program, under the name of one; enough for the search, which only
  // looks at file attributes.
  bool addJunk(const std::wstring& relative);
  // The same at an absolute path.
  bool addJunkAt(const std::wstring& path);

 private:
  bool createFolders(const std::wstring& path);

  std::wstring shared_;
  std::vector<std::wstring> files_;
  std::vector<std::wstring> directories_;  // in creation order
};

}  // namespace qvl::itemtest
