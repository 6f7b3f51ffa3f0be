// The shipped files carry a VERSIONINFO resource with the project's one version, read back
// the way Windows Explorer and installers read it (GetFileVersionInfoW, VerQueryValueW).
#include "sys/win.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the version resource of the built library and programs and compares it with ZARN_VERSION.
// ReadVersionInfo loads the whole resource block, takes the fixed numeric part and then looks up
// the strings by name. If the block or its fixed part can't be read, found stays false and the
// test stops before comparing anything else.
struct SVersionInfo {
  bool found = false;
  VS_FIXEDFILEINFO fixed{};
  std::wstring fileVersion, productVersion, productName, description, originalName;
};

std::wstring StringValue(const std::vector<BYTE>& block, const wchar_t* name) {
  // The strings sit under a name made of language and code page: 0409 is US English and 04B0 is
  // 1200, Unicode. A resource built for another pair would give empty strings here.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"";
  // The value points into the block, so the text is copied out while the block still exists.
  return static_cast<const wchar_t*>(value);
}

SVersionInfo ReadVersionInfo(const std::wstring& file) {
  SVersionInfo info;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return info;
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return info;
  void* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) return info;
  // Set once the fixed part is valid. A string that is missing stays empty and fails its own check
  // in the test.
  info.found = true;
  info.fixed = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
  info.fileVersion = StringValue(block, L"FileVersion");
  info.productVersion = StringValue(block, L"ProductVersion");
  info.productName = StringValue(block, L"ProductName");
  info.description = StringValue(block, L"FileDescription");
  info.originalName = StringValue(block, L"OriginalFilename");
  return info;
}

// Widens char by char, which is right for ASCII text only.
std::wstring Widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

TEST(VersionResource, EveryShippedFileCarriesTheProjectVersion) {
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(ZARN_VERSION, "%u.%u.%u", &major, &minor, &patch), 3) << ZARN_VERSION;
  const std::wstring version = Widen(ZARN_VERSION);
  const struct {
    const wchar_t* file;
    DWORD type;
  } files[] = {{L"zarnlib.dll", VFT_DLL}, {L"zarn.exe", VFT_APP}, {L"zarnget.exe", VFT_APP}};
  for (const auto& f : files) {
    SCOPED_TRACE(testing::Message() << "file " << std::string(f.file, f.file + wcslen(f.file)));
    const SVersionInfo info = ReadVersionInfo(Widen(ZARN_TEST_BIN_DIR) + L"/" + f.file);
    ASSERT_TRUE(info.found);
    EXPECT_EQ(info.fixed.dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first. For version 1.2.3 the upper half is 0x00010002 and the
    // lower half 0x00030000, so the patch number is the third part and the fourth is 0.
    EXPECT_EQ(info.fixed.dwFileVersionMS, MAKELONG(minor, major));
    EXPECT_EQ(info.fixed.dwFileVersionLS, MAKELONG(0, patch));
    EXPECT_EQ(info.fixed.dwProductVersionMS, info.fixed.dwFileVersionMS);
    EXPECT_EQ(info.fixed.dwProductVersionLS, info.fixed.dwFileVersionLS);
    EXPECT_EQ(info.fixed.dwFileType, f.type);
    EXPECT_TRUE(info.fileVersion == version);
    EXPECT_TRUE(info.productVersion == version);
    EXPECT_TRUE(info.productName == L"zarnlib");
    EXPECT_TRUE(info.originalName == f.file);
    EXPECT_FALSE(info.description.empty());
  }
}

}  // namespace
