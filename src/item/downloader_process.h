// Finding, starting and ending the downloader process zarn.exe of one download.
//
// All of these run on the item's run thread (terminateDownloader on the thread that destroys
// the item); none touches state shared inside the library.
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdint>
#include <string>

namespace qvl::item {

// Results of launchDownloader besides 0 and the Win32 error of the process creation.
constexpr DWORD kLaunchNoPath = 2;
constexpr DWORD kLaunchExeNotFound = 72;  // HRTMP_E_EXE_NOT_FOUND
// The command line is longer than the system passes on (what CreateProcessW itself says).
constexpr DWORD kLaunchLineTooLong = ERROR_FILENAME_EXCED_RANGE;  // 206

// "<common program files (x86)>\Quorvel", empty when the shell cannot tell the folder.
std::wstring getSharedProgramFolder();

// The folder (with its trailing separator) of the host's executable, or empty.
std::wstring getHostExeFolder();

// The executable to start, trying in order: the shared folder's "bin", its "dll", the shared
// folder itself, the host's folder, and last the library's own folder, which is returned
// without looking at the disk. Empty when libraryModule is null or has no path.
std::wstring findDownloaderExe(HMODULE libraryModule);

// Reads the three base folders of the search once, for every later search with the same
// module. The engine does this when it starts: the reads need the loader lock under Wine, and
// a run that is launching while the host unloads the library (holding that lock) would wait
// for it for ever. Whether a candidate exists is still checked at each search.
void PrimeDownloaderSearch(HMODULE libraryModule);

// The downloader's whole command line:
//   "<exe>" /key "<key>" /pid <pid> /iid <id> /url "<url>" /title "<title>" /output "<output>" /format <n>
// (it ends with a space).
std::wstring buildDownloaderCommandLine(const std::wstring& exePath, uint32_t processId, uint64_t id,
                                        const std::wstring& url, const std::wstring& title, const std::wstring& output,
                                        int32_t format);

// Starts the downloader for one download; its process handle goes to process. Returns 0,
// kLaunchNoPath for an empty path, kLaunchExeNotFound when the path is no file,
// kLaunchLineTooLong when the command line would be cut (nothing is started), or the Win32
// error of CreateProcessW.
DWORD launchDownloader(qvl::sys::UniqueHandle& process, const std::wstring& exePath, uint64_t id,
                       const std::wstring& url, const std::wstring& title, const std::wstring& output, int32_t format);

// CreateProcessW without handle inheritance and without standard handles. 0 or the Win32 error.
DWORD createDownloaderProcess(const std::wstring& commandLine, qvl::sys::UniqueHandle& process,
                              qvl::sys::UniqueHandle& thread);

// Ends the process with exit code 0 if it still runs. The caller must still hold a handle to
// it, so that the identifier cannot have been given to another process. Failures are ignored.
void terminateDownloader(DWORD processId);

}  // namespace qvl::item
