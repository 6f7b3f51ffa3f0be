// The numbers read from the current user's registry: the library's two, and the reader
// that the downloader uses for its own values under the same key.
#pragma once

#include "sys/win.h"

namespace qvl::sys {

constexpr const wchar_t* kRegistryKey = L"SOFTWARE\\Quorvel\\ZARN";
constexpr const wchar_t* kLogLevelValue = L"LogLevel";
constexpr const wchar_t* kDownloadThreadsValue = L"DownloadThreads";

// Fetches one REG_DWORD value from a key under HKEY_CURRENT_USER. Returns 0, the Win32 error
// of opening or reading, or ERROR_INVALID_PARAMETER when the value has another type.
DWORD ReadDword(const wchar_t* key, const wchar_t* name, DWORD& value);

// Reads LogLevel (REG_DWORD 0..6). Returns a Win32 code; level changes only on a valid value.
DWORD ReadLogLevel(int& level);

// Reads DownloadThreads (REG_DWORD 1..32). Returns 0 when count was set, 13 when out of range.
DWORD ReadDownloadThreads(int& count);

}  // namespace qvl::sys
