// The two numbers the library reads from the current user's registry.
#pragma once

#include "sys/win.h"

namespace qvl::sys {

constexpr const wchar_t* kRegistryKey = L"SOFTWARE\\Quorvel\\ZARN";
constexpr const wchar_t* kLogLevelValue = L"LogLevel";
constexpr const wchar_t* kDownloadThreadsValue = L"DownloadThreads";

// Reads LogLevel (REG_DWORD 0..6). Returns a Win32 code; level changes only on a valid value.
DWORD ReadLogLevel(int& level);

// Reads DownloadThreads (REG_DWORD 1..32). Returns 0 when count was set, 13 when out of range.
DWORD ReadDownloadThreads(int& count);

}  // namespace qvl::sys
