// Temporary values under HKCU\SOFTWARE\Quorvel\ZARN, the key the library reads its settings
// from: -j and -v take effect for one run by writing DownloadThreads and LogLevel there just
// before the library reads them, PreLaunchWait is 0 for every run (a command line has no
// use for the pause before each launch), and the user's own values are put back right after.
//
// Owned and used by the main thread only. What was there before (any type, or nothing) is
// restored exactly; a key this object had to create is deleted again once it is empty.
#pragma once

#include "sys/win.h"

#include <string>
#include <vector>

namespace zarnget {

constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Quorvel\\ZARN";
constexpr const wchar_t* kMakerKey = L"SOFTWARE\\Quorvel";
constexpr const wchar_t* kDownloadThreadsValue = L"DownloadThreads";
constexpr const wchar_t* kLogLevelValue = L"LogLevel";
constexpr const wchar_t* kPreLaunchWaitValue = L"PreLaunchWait";

class CRegistryOverride {
 public:
  CRegistryOverride() = default;
  CRegistryOverride(const CRegistryOverride&) = delete;
  CRegistryOverride& operator=(const CRegistryOverride&) = delete;
  ~CRegistryOverride() { RestoreAll(); }

  // Writes name as a REG_DWORD, first remembering its earlier contents. False with a reason.
  bool Set(const wchar_t* name, DWORD value, std::wstring& error);
  // Puts back the earlier contents of name; does nothing when name was not set or is back.
  void Restore(const wchar_t* name);
  void RestoreAll();

 private:
  struct SSaved {
    std::wstring name;
    bool existed = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool restored = false;
  };

  void RemoveKeysWeCreated();

  std::vector<SSaved> saved_;
  bool createdSettingsKey_ = false;
  bool createdMakerKey_ = false;
};

}  // namespace zarnget
