/*
 * Overrides registry values for a while and undoes it. Set records the earlier type and bytes in
 * saved_ before it writes, Restore plays a record back and marks it, and once no record is open
 * RemoveKeysWeCreated deletes the keys that Set had to create. The destructor runs RestoreAll, so
 * values still overridden are put back when the object goes.
 */
#include "registry_override.h"

#include "sys/unique_handle.h"

namespace zarnget {
namespace {

bool KeyExists(const wchar_t* path) {
  qvl::sys::UniqueRegKey key;
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A failed query counts as not empty, so a key whose contents are unknown is kept.
bool KeyIsEmpty(HKEY key) {
  DWORD subKeys = 0;
  DWORD values = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subKeys == 0 && values == 0;
}

// Deletes parentPath\child when it holds nothing.
void DeleteIfEmpty(const wchar_t* parentPath, const wchar_t* child, const wchar_t* fullPath) {
  {
    // This handle lives in its own scope so that it is closed before the key is deleted through
    // its parent.
    qvl::sys::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, fullPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    if (!KeyIsEmpty(key.get())) return;
  }
  qvl::sys::UniqueRegKey parent;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, parentPath, 0, KEY_WRITE | KEY_READ, parent.put()) != ERROR_SUCCESS) return;
  ::RegDeleteKeyW(parent.get(), child);
}

}  // namespace

bool CRegistryOverride::Set(const wchar_t* name, DWORD value, std::wstring& error) {
  // Ask before RegCreateKeyExW: it creates missing parent keys as well, so afterwards the maker
  // key would seem to have been there all along.
  bool makerExisted = KeyExists(kMakerKey);
  qvl::sys::UniqueRegKey key;
  DWORD disposition = 0;
  LONG status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  key.put(), &disposition);
  if (status != ERROR_SUCCESS) {
    error = L"cannot open HKCU\\" + std::wstring(kSettingsKey) + L" (Windows error " + std::to_wstring(status) + L")";
    return false;
  }
  if (disposition == REG_CREATED_NEW_KEY) {
    // The flags are only ever set, since a later Set finds the key present and must not forget who
    // created it.
    createdSettingsKey_ = true;
    createdMakerKey_ = createdMakerKey_ || !makerExisted;
  }

  // A second Set of the same name must not save our own value as the user's. A restored record
  // does not count, so Set after Restore takes a new copy.
  bool alreadySaved = false;
  for (const SSaved& saved : saved_) alreadySaved = alreadySaved || (saved.name == name && !saved.restored);
  if (!alreadySaved) {
    SSaved saved;
    saved.name = name;
    DWORD size = 0;
    // The first query gets the type and size, the second the bytes. When the value is absent,
    // existed stays false and Restore deletes the value instead of writing one.
    if (::RegQueryValueExW(key.get(), name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
      saved.data.resize(size);
      saved.existed = ::RegQueryValueExW(key.get(), name, nullptr, &saved.type,
                                         saved.data.empty() ? nullptr : saved.data.data(), &size) == ERROR_SUCCESS;
      saved.data.resize(size);
    }
    // The record is added before the write, so even after a failed write Restore can still clean
    // up a key created above.
    saved_.push_back(saved);
  }

  status = ::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (status != ERROR_SUCCESS) {
    error = L"cannot write " + std::wstring(name) + L" (Windows error " + std::to_wstring(status) + L")";
    return false;
  }
  return true;
}

void CRegistryOverride::Restore(const wchar_t* name) {
  bool any = false;
  for (SSaved& saved : saved_) {
    if (saved.restored || saved.name != name) continue;
    qvl::sys::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ | KEY_WRITE, key.put()) == ERROR_SUCCESS) {
      if (saved.existed) {
        ::RegSetValueExW(key.get(), name, 0, saved.type, saved.data.empty() ? nullptr : saved.data.data(),
                         static_cast<DWORD>(saved.data.size()));
      } else {
        ::RegDeleteValueW(key.get(), name);
      }
    }
    // Marked whatever the registry calls returned: each record is tried once, and an open one
    // would hold up the key cleanup.
    saved.restored = true;
    any = true;
  }
  if (any) RemoveKeysWeCreated();
}

void CRegistryOverride::RestoreAll() {
  for (size_t i = 0; i < saved_.size(); ++i) {
    if (!saved_[i].restored) Restore(std::wstring(saved_[i].name).c_str());
  }
}

// Does nothing while any value is still overridden. The settings key goes first, because the maker
// key cannot be empty while it holds that subkey.
void CRegistryOverride::RemoveKeysWeCreated() {
  for (const SSaved& saved : saved_) {
    if (!saved.restored) return;
  }
  if (createdSettingsKey_) DeleteIfEmpty(kMakerKey, L"ZARN", kSettingsKey);
  if (createdMakerKey_) DeleteIfEmpty(L"SOFTWARE", L"Quorvel", kMakerKey);
}

}  // namespace zarnget
