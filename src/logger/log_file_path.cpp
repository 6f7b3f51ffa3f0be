/*
 * Builds the log path from the user's roaming folder, with an empty string passed up as the
 * failure result, and creates folders through the shell.
 */
#include "logger/log_file_path.h"

#include "sys/path.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <shlobj.h>

namespace qvl::logger {

std::wstring GetLogFolder() {
  wchar_t buffer[MAX_PATH] = {};
  // The create flag covers the roaming folder itself; the two parts appended below are only text
  // until CreateFolderWithParents makes them.
  const HRESULT result =
      ::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_DEFAULT, buffer);
  if (FAILED(result)) return std::wstring();
  std::wstring folder = buffer;
  qvl::sys::AppendPathPart(folder, L"Quorvel");
  qvl::sys::AppendPathPart(folder, L"logs");
  return folder;
}

std::wstring GetLogFilePath() {
  std::wstring path = GetLogFolder();
  // Stopping here keeps a failed lookup from turning into a bare file name relative to the current
  // directory.
  if (path.empty()) return path;
  qvl::sys::AppendPathPart(path, std::wstring(L"zarnlib") + L".log");
  return path;
}

void CreateFolderWithParents(const std::wstring& folder) {
  // The shell exports its folder-creation routine (window, path) by ordinal 165 only;
  // SHCreateDirectoryExW is the named form of the same routine.
  using CreateFolderFunction = int(WINAPI*)(HWND, const wchar_t*);
  qvl::sys::UniqueLibrary shell(::LoadLibraryW(L"shell32.dll"));
  // The ordinal travels in the name argument.
  FARPROC address = shell ? ::GetProcAddress(shell.get(), MAKEINTRESOURCEA(165)) : nullptr;
  if (address != nullptr) {
    reinterpret_cast<CreateFolderFunction>(address)(nullptr, folder.c_str());
  } else {
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  }
}

}  // namespace qvl::logger
