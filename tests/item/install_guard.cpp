/*
 * Creates files and folders for a test and records each path so that the destructor can remove
 * them. The add methods first have createFolders make the missing folders; those that already
 * exist are not recorded and so stay. The destructor deletes files before folders and goes
 * backwards through both lists, because RemoveDirectoryW takes only empty folders.
 */
#include "install_guard.h"

#include "item/downloader_process.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

namespace qvl::itemtest {

CInstallGuard::CInstallGuard() : shared_(qvl::item::getSharedProgramFolder()) {}

CInstallGuard::~CInstallGuard() {
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) ::DeleteFileW(file->c_str());
  for (auto directory = directories_.rbegin(); directory != directories_.rend(); ++directory) {
    ::RemoveDirectoryW(directory->c_str());
  }
}

// Creates every missing folder of path, parents first.
bool CInstallGuard::createFolders(const std::wstring& path) {
  // Starting at index 3 skips the root. C:\a\b gives C:\a from the separator at 4, then the search
  // returns npos, substr yields the whole path, and the loop ends after it.
  for (size_t separator = path.find(L'\\', 3);; separator = path.find(L'\\', separator + 1)) {
    const std::wstring folder = path.substr(0, separator);
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (!::CreateDirectoryW(folder.c_str(), nullptr)) return false;
      directories_.push_back(folder);
    }
    if (separator == std::wstring::npos) return true;
  }
}

bool CInstallGuard::addDownloader(const std::wstring& relative) {
  const std::wstring target = shared_ + L"\\" + relative;
  if (!createFolders(target.substr(0, target.rfind(L'\\')))) return false;
  const std::wstring source = qvl::item::getHostExeFolder() + L"zarn.exe";
  if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) return false;
  files_.push_back(target);
  return true;
}

bool CInstallGuard::addJunk(const std::wstring& relative) { return addJunkAt(shared_ + L"\\" + relative); }

bool CInstallGuard::addJunkAt(const std::wstring& path) {
  if (!createFolders(path.substr(0, path.rfind(L'\\')))) return false;
  qvl::sys::UniqueHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // Recorded before the write, so the file is removed even if writing fails.
  files_.push_back(path);
  const char junk[] = "not a program";
  DWORD written = 0;
  return ::WriteFile(file.get(), junk, sizeof(junk), &written, nullptr) != FALSE;
}

bool CInstallGuard::addDirectory(const std::wstring& relative) { return createFolders(shared_ + L"\\" + relative); }

}  // namespace qvl::itemtest
