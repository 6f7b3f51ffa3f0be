/*
 * Builds the names of a download's two pipes from the process id, the download id and a fixed GUID
 * per pipe, and turns such a name into a local or computer-qualified path.
 */
#include "ipc/pipe_names.h"

#include "sys/win.h"

namespace qvl::ipc {
namespace {

constexpr const wchar_t* kCallbackPipeGuid = L"AB98BBBE-84B0-41FA-8DD2-2F10E5E5C6F2";
constexpr const wchar_t* kCommandPipeGuid = L"AE8EAE8A-0555-40CA-AA21-F77DD3274A07";

// The ids keep concurrent downloads apart, the GUID one download's two pipes: process 12, download
// 3 gives "PIPE_12_3_" plus the GUID.
std::wstring PipeName(uint32_t processId, uint64_t downloadId, const wchar_t* guid) {
  return L"PIPE_" + std::to_wstring(processId) + L"_" + std::to_wstring(downloadId) + L"_" + guid;
}

}  // namespace

std::wstring CallbackPipeName(uint32_t processId, uint64_t downloadId) {
  return PipeName(processId, downloadId, kCallbackPipeGuid);
}

std::wstring CommandPipeName(uint32_t processId, uint64_t downloadId) {
  return PipeName(processId, downloadId, kCommandPipeGuid);
}

std::wstring LocalPipePath(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

std::wstring ComputerPipePath(const std::wstring& computerName, const std::wstring& name) {
  return L"\\\\" + computerName + L"\\pipe\\" + name;
}

std::wstring ComputerPipePath(const std::wstring& name) {
  wchar_t computer[16] = {};
  // In characters, terminator included: a NetBIOS computer name has at most 15.
  DWORD size = 16;
  // On failure the path starts with three backslashes, then "pipe".
  if (!::GetComputerNameW(computer, &size)) computer[0] = L'\0';
  return ComputerPipePath(computer, name);
}

}  // namespace qvl::ipc
