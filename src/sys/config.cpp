#include "sys/config.h"

#include "sys/unique_handle.h"

namespace qvl::sys {

// Opens the key read-only and fetches one REG_DWORD; the value is validated by the caller.
DWORD ReadDword(const wchar_t* keyPath, const wchar_t* name, DWORD& value) {
  UniqueRegKey key;
  LONG result = ::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, key.put());
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  DWORD type = 0;
  DWORD size = sizeof(value);
  result = ::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  if (type != REG_DWORD) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD ReadLogLevel(int& level) {
  DWORD value = 0;
  DWORD result = ReadDword(kRegistryKey, kLogLevelValue, value);
  if (result != ERROR_SUCCESS) return result;
  // A number outside the level table is ignored without an error (kLowestLogLevel is 0, so
  // the unsigned comparison covers both ends).
  static_assert(kLowestLogLevel == 0);
  if (value <= static_cast<DWORD>(kHighestLogLevel)) level = static_cast<int>(value);
  return ERROR_SUCCESS;
}

DWORD ReadDownloadThreads(int& count) {
  DWORD value = 0;
  DWORD result = ReadDword(kRegistryKey, kDownloadThreadsValue, value);
  if (result != ERROR_SUCCESS) return result;
  if (value - 1u >= 32u) return ERROR_INVALID_DATA;
  count = static_cast<int>(value);
  return ERROR_SUCCESS;
}

DWORD ReadPreLaunchWait(DWORD& ms) {
  DWORD value = 0;
  DWORD result = ReadDword(kRegistryKey, kPreLaunchWaitValue, value);
  if (result != ERROR_SUCCESS) return result;
  if (value > kMaxPreLaunchWaitMs) return ERROR_INVALID_DATA;
  ms = value;
  return ERROR_SUCCESS;
}

}  // namespace qvl::sys
