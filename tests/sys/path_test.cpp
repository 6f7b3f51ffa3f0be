/*
 * Pins down the edge cases of the path helpers and the UTF-8 conversion with fixed inputs and
 * expected results. A folder keeps its trailing separator, a path without one has an empty folder,
 * and empty input is accepted everywhere but in SplitPath, which returns false. The tests share no
 * state.
 */
#include "sys/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvl::sys::AppendPathPart;
using qvl::sys::GetPathFolder;
using qvl::sys::SplitPath;
using qvl::sys::Utf8ToWide;

TEST(PathTest, GetPathFolder) {
  EXPECT_EQ(GetPathFolder(L"C:\\x\\y.log"), L"C:\\x\\");
  EXPECT_EQ(GetPathFolder(L"y.log"), L"");
  EXPECT_EQ(GetPathFolder(L"\\\\server\\share\\f"), L"\\\\server\\share\\");
  EXPECT_EQ(GetPathFolder(L""), L"");
  // A directory part longer than its 256-unit buffer cannot be split.
  EXPECT_EQ(GetPathFolder(L"C:\\" + std::wstring(300, L'a') + L"\\f.txt"), L"");
}

TEST(PathTest, SplitPathKeepsInnerDotsInTheName) {
  std::wstring folder = L"untouched", name, extension;
  ASSERT_TRUE(SplitPath(L"C:\\x\\archive.tar.gz", folder, name, extension));
  EXPECT_EQ(folder, L"C:\\x\\");
  EXPECT_EQ(name, L"archive.tar");
  EXPECT_EQ(extension, L"gz");
  ASSERT_TRUE(SplitPath(L"D:\\dl\\video", folder, name, extension));
  EXPECT_EQ(extension, L"");

  // The marker is set again because the successful splits above overwrote it; only then can the
  // check show that a failed split leaves the caller's folder alone.
  folder = L"untouched";
  EXPECT_FALSE(SplitPath(L"", folder, name, extension));
  EXPECT_EQ(folder, L"untouched");
}

TEST(PathTest, AppendPathPart) {
  struct Case {
    const wchar_t* base;
    const wchar_t* part;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\a", L"b", L"C:\\a\\b"}, {L"C:\\a\\\\\\", L"\\b", L"C:\\a\\b"}, {L"C:\\a/", L"b", L"C:\\a/b"},
      {L"", L"\\b", L"b"},           {L"C:\\a", L"", L"C:\\a\\"},           {L"/", L"x", L"/x"},
      {L"\\\\\\", L"x", L"\\x"},     {L"C:\\a/\\", L"b", L"C:\\a/b"},       {L"", L"", L""},
  };
  // Trailing backslashes of the base and a leading one of the part collapse into one separator,
  // while an existing slash serves as the separator itself.
  for (const auto& c : cases) {
    std::wstring base = c.base;
    AppendPathPart(base, c.part);
    EXPECT_EQ(base, c.expected) << "base '" << testing::PrintToString(std::wstring(c.base)) << "'";
  }
}

TEST(PathTest, Utf8ToWide) {
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(Utf8ToWide(""), L"");
  // Nine bytes become six wide characters: the accented letter takes two bytes and the euro sign
  // three.
  EXPECT_EQ(Utf8ToWide("caf\xC3\xA9 \xE2\x82\xAC"), L"caf\u00E9 \u20AC");
  // Longer than the in-place buffer: the heap path keeps every character.
  const std::string longText(2000, 'x');
  EXPECT_EQ(Utf8ToWide(longText), std::wstring(2000, L'x'));
  // The explicit length 5 keeps the zero inside the string; the result ends before it.
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
}

}  // namespace
