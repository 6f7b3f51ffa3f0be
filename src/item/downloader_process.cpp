#include "item/downloader_process.h"

#include "sys/path.h"
#include "sys/quote_argument.h"

#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qvl::item {
namespace {

constexpr const wchar_t* kDownloaderName = L"zarn";
constexpr const wchar_t* kExeExtension = L".exe";
constexpr const wchar_t* kMakerFolder = L"Quorvel";
constexpr DWORD kModulePathUnits = 1024;
// CreateProcessW takes at most 32767 characters with the terminating zero; a longer line
// would reach the downloader cut short.
constexpr size_t kMaxCommandLineUnits = 32766;

// GetFileAttributesW finds something that is not a directory.
bool isFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// base\part1\...\zarn.exe; an empty base leaves a relative path.
std::wstring exeCandidate(std::wstring base, std::initializer_list<const wchar_t*> parts) {
  for (const wchar_t* part : parts) qvl::sys::AppendPathPart(base, part);
  qvl::sys::AppendPathPart(base, kDownloaderName);
  return base + kExeExtension;
}

std::wstring modulePath(HMODULE module) {
  wchar_t path[kModulePathUnits] = {};
  const DWORD units = ::GetModuleFileNameW(module, path, kModulePathUnits);
  return units == 0 ? std::wstring() : std::wstring(path, std::min(units, kModulePathUnits));
}

// The folders of the search, read once by PrimeDownloaderSearch.
struct SSearchFolders {
  std::mutex lock;
  bool primed = false;  // guarded by lock
  HMODULE libraryModule = nullptr;
  std::wstring shared;       // getSharedProgramFolder()
  std::wstring host;         // getHostExeFolder()
  std::wstring libraryPath;  // the library module's path
};

SSearchFolders& searchFolders() {
  static SSearchFolders folders;
  return folders;
}

}  // namespace

void PrimeDownloaderSearch(HMODULE libraryModule) {
  const std::wstring shared = getSharedProgramFolder();
  const std::wstring host = getHostExeFolder();
  const std::wstring libraryPath = libraryModule == nullptr ? std::wstring() : modulePath(libraryModule);
  SSearchFolders& folders = searchFolders();
  std::lock_guard<std::mutex> guard(folders.lock);
  folders.primed = true;
  folders.libraryModule = libraryModule;
  folders.shared = shared;
  folders.host = host;
  folders.libraryPath = libraryPath;
}

std::wstring getSharedProgramFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_DEFAULT, folder))) {
    return std::wstring();
  }
  std::wstring result = folder;
  qvl::sys::AppendPathPart(result, kMakerFolder);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

std::wstring getHostExeFolder() { return qvl::sys::GetPathFolder(modulePath(::GetModuleHandleW(nullptr))); }

std::wstring findDownloaderExe(HMODULE libraryModule) {
  std::wstring shared, host, libraryPath;
  bool primed = false;
  {
    SSearchFolders& folders = searchFolders();
    std::lock_guard<std::mutex> guard(folders.lock);
    if (folders.primed && folders.libraryModule == libraryModule) {
      primed = true;
      shared = folders.shared;
      host = folders.host;
      libraryPath = folders.libraryPath;
    }
  }
  if (!primed) shared = getSharedProgramFolder();
  for (const std::wstring& candidate :
       {exeCandidate(shared, {L"bin"}), exeCandidate(shared, {L"dll"}), exeCandidate(shared, {})}) {
    if (isFile(candidate)) return candidate;
  }
  const std::wstring besideHost = exeCandidate(primed ? host : getHostExeFolder(), {});
  if (isFile(besideHost)) return besideHost;

  // The library's own folder is the last resort and is not looked at here: the launch
  // refuses it when nothing is there.
  if (libraryModule == nullptr) return std::wstring();
  if (!primed) libraryPath = modulePath(libraryModule);
  if (libraryPath.empty()) return std::wstring();
  return exeCandidate(qvl::sys::GetPathFolder(libraryPath), {});
}

std::wstring buildDownloaderCommandLine(const std::wstring& exePath, uint32_t processId, uint64_t id,
                                        const std::wstring& url, const std::wstring& title, const std::wstring& output,
                                        int32_t format) {
  std::wstring line = L"\"" + exePath + L"\" ";
  auto add = [&line](const wchar_t* name, const std::wstring& value) {
    line += L"/";
    line += name;
    line += L" ";
    line += value;
    line += L" ";
  };
  add(L"key", qvl::sys::QuoteArgument(ZARN_LAUNCH_KEY));
  add(L"pid", std::to_wstring(processId));
  add(L"iid", std::to_wstring(id));
  add(L"url", qvl::sys::QuoteArgument(url));
  add(L"title", qvl::sys::QuoteArgument(title));
  add(L"output", qvl::sys::QuoteArgument(output));
  add(L"format", std::to_wstring(format));
  return line;
}

DWORD launchDownloader(qvl::sys::UniqueHandle& process, const std::wstring& exePath, uint64_t id,
                       const std::wstring& url, const std::wstring& title, const std::wstring& output, int32_t format) {
  if (exePath.empty()) return kLaunchNoPath;
  if (!isFile(exePath)) return kLaunchExeNotFound;
  const std::wstring commandLine =
      buildDownloaderCommandLine(exePath, ::GetCurrentProcessId(), id, url, title, output, format);
  process.reset();
  if (commandLine.size() > kMaxCommandLineUnits) return kLaunchLineTooLong;
  qvl::sys::UniqueHandle thread;  // never used; closed on return
  return createDownloaderProcess(commandLine, process, thread);
}

DWORD createDownloaderProcess(const std::wstring& commandLine, qvl::sys::UniqueHandle& process,
                              qvl::sys::UniqueHandle& thread) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  process.reset();
  thread.reset();

  // The downloader gets none of the host's handles: nothing is inherited, its process handle
  // is not inheritable, and its standard handles are null.
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return ::GetLastError();
  }
  process.reset(info.hProcess);
  thread.reset(info.hThread);
  return 0;
}

void terminateDownloader(DWORD processId) {
  qvl::sys::UniqueHandle target(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!target) return;  // it may have ended already
  ::TerminateProcess(target.get(), 0);
}

}  // namespace qvl::item
