/*
 * Tests CRegistryOverride against the real settings key of the current user. The fixture first
 * saves and removes what is there, so each test starts without the key, and puts it back
 * afterwards. The helpers read and write raw values independently of the class under test, so its
 * effects are seen from outside. Tests that change the same key must not run at the same time,
 * since they would see each other's values.
 */
#include "registry_override.h"

#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnget {
namespace {

// Holds the type and raw bytes, not a converted number or string, so a restored value can be
// compared exactly.
struct SValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

bool OpenSettings(qvl::sys::UniqueRegKey& key, REGSAM access) {
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, access, key.put()) == ERROR_SUCCESS;
}

bool KeyExists(const wchar_t* path) {
  qvl::sys::UniqueRegKey key;
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Reads one value of the settings key; false when it (or the key) is absent.
bool ReadValue(const wchar_t* name, SValue& value) {
  qvl::sys::UniqueRegKey key;
  if (!OpenSettings(key, KEY_READ)) return false;
  BYTE data[256];
  // Goes in as the buffer size and comes back as the number of bytes read.
  DWORD size = sizeof(data);
  if (::RegQueryValueExW(key.get(), name, nullptr, &value.type, data, &size) != ERROR_SUCCESS) return false;
  value.name = name;
  value.data.assign(data, data + size);
  return true;
}

// Creates the key when it is absent. The ASSERT macros need a function that returns void, and a
// failure leaves only this function, not the test that called it.
void WriteValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  qvl::sys::UniqueRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             key.put(), nullptr));
  ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
}

void WriteDword(const wchar_t* name, DWORD number) { WriteValue(name, REG_DWORD, &number, sizeof(number)); }

// Gives 0xFFFFFFFF when the value is absent or not a four-byte REG_DWORD, so tests should not
// write that number themselves.
DWORD ReadDword(const wchar_t* name) {
  SValue value;
  if (!ReadValue(name, value) || value.type != REG_DWORD || value.data.size() != 4) return 0xFFFFFFFF;
  DWORD number = 0;
  memcpy(&number, value.data.data(), 4);
  return number;
}

void DeleteValue(const wchar_t* name) {
  qvl::sys::UniqueRegKey key;
  if (OpenSettings(key, KEY_ALL_ACCESS)) ::RegDeleteValueW(key.get(), name);
}

// Keeps the machine's own settings key out of the way: every value is saved, the key (and
// an otherwise empty maker key) removed, and all of it put back after the test.
class RegistryOverrideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvl::sys::UniqueRegKey key;
    hadKey_ = OpenSettings(key, KEY_READ);
    // Noted before anything is removed, because RemoveKeys may delete this key too.
    hadMakerKey_ = KeyExists(kMakerKey);
    if (hadKey_) {
      for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumValueW takes the room including the terminator and returns the length without it,
        // so both sizes have to be set anew on each turn.
        DWORD nameLength = 256;
        BYTE data[1024];
        DWORD size = sizeof(data);
        SValue value;
        if (::RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &value.type, data, &size) != ERROR_SUCCESS) break;
        value.name.assign(name, nameLength);
        value.data.assign(data, data + size);
        saved_.push_back(value);
      }
    }
    RemoveKeys();
  }

  // Clears what the test left first, so that its values do not mix with the saved ones. The maker
  // key comes back even if there was no settings key below it.
  void TearDown() override {
    RemoveKeys();
    if (hadMakerKey_) {
      qvl::sys::UniqueRegKey maker;
      ::RegCreateKeyExW(HKEY_CURRENT_USER, kMakerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, maker.put(), nullptr);
    }
    if (hadKey_) {
      for (const SValue& value : saved_) {
        WriteValue(value.name.c_str(), value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
      }
      // WriteValue creates the key as a side effect; with no saved values it never runs, so an
      // empty key has to be created here.
      if (saved_.empty()) {
        qvl::sys::UniqueRegKey key;
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
      }
    }
  }

  // The order matters: RegDeleteKeyW refuses a key that still has subkeys, so the settings key has
  // to go before the maker key.
  static void RemoveKeys() {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kMakerKey);  // fails, as it should, when it holds more
  }

  bool hadKey_ = false;
  bool hadMakerKey_ = false;
  std::vector<SValue> saved_;
};

TEST_F(RegistryOverrideTest, RestoresEarlierValuesExactly) {
  WriteDword(kDownloadThreadsValue, 7);
  // The size passed on is 4 bytes, the digit and its terminator. Set puts a DWORD over this
  // string, so restoring has to bring back the type as well as the bytes.
  const wchar_t text[] = L"6";
  WriteValue(kLogLevelValue, REG_SZ, text, sizeof(text));
  SValue before;
  ASSERT_TRUE(ReadValue(kLogLevelValue, before));

  CRegistryOverride override;
  std::wstring error;
  ASSERT_TRUE(override.Set(kDownloadThreadsValue, 2, error)) << error;
  ASSERT_TRUE(override.Set(kLogLevelValue, 4, error)) << error;
  ASSERT_TRUE(override.Set(kDownloadThreadsValue, 3, error)) << error;  // a second Set keeps the first saving
  EXPECT_EQ(3u, ReadDword(kDownloadThreadsValue));
  EXPECT_EQ(4u, ReadDword(kLogLevelValue));

  override.Restore(kDownloadThreadsValue);
  // 7 was there before the first Set; 2, which the second Set replaced, must not come back.
  EXPECT_EQ(7u, ReadDword(kDownloadThreadsValue));
  EXPECT_EQ(4u, ReadDword(kLogLevelValue)) << "only the named value goes back";
  override.Restore(kLogLevelValue);
  SValue after;
  ASSERT_TRUE(ReadValue(kLogLevelValue, after));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), after.type);
  EXPECT_EQ(before.data, after.data);
}

TEST_F(RegistryOverrideTest, DeletesValuesThatWereAbsent) {
  // An unrelated value, so the key exists before the override: restoring has to delete only the
  // log level and leave the key with this value.
  WriteDword(L"Other", 1);
  {
    CRegistryOverride override;
    std::wstring error;
    ASSERT_TRUE(override.Set(kLogLevelValue, 6, error)) << error;
    EXPECT_EQ(6u, ReadDword(kLogLevelValue));
  }  // the destructor restores what is left
  SValue value;
  EXPECT_FALSE(ReadValue(kLogLevelValue, value));
  EXPECT_EQ(1u, ReadDword(L"Other"));
  DeleteValue(L"Other");
}

TEST_F(RegistryOverrideTest, RemovesKeysItCreated) {
  // SetUp has already tried to remove the maker key, so if it is still there it holds something
  // else and could not disappear below.
  if (KeyExists(kMakerKey)) GTEST_SKIP() << "the maker key holds other settings on this machine";
  CRegistryOverride override;
  std::wstring error;
  ASSERT_TRUE(override.Set(kDownloadThreadsValue, 1, error)) << error;
  EXPECT_EQ(1u, ReadDword(kDownloadThreadsValue));
  override.RestoreAll();
  // With its value gone, the settings key and then the maker key have to go too, as neither
  // existed before Set.
  EXPECT_FALSE(KeyExists(kSettingsKey));
  EXPECT_FALSE(KeyExists(kMakerKey));
}

}  // namespace
}  // namespace zarnget
