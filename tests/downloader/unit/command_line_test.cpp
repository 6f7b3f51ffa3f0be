/*
 * Pins down the command line shared by the library that starts the program and the parser that
 * reads it. LibraryLine builds a full valid line through QuoteArgument, and the tests parse it
 * into SLaunchArgs, vary its optional keys and feed the parser lines with bad or lacking values.
 * The quoting is also tried alone against the system's own split.
 */
#include "link/callback_link.h"
#include "app/command_line.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <shellapi.h>

#include <gtest/gtest.h>

namespace zarn {
namespace {

// The library's layout: every value after its name, the text values quoted.
std::wstring LibraryLine(const std::wstring& title, const std::wstring& output, const std::wstring& extra = L"") {
  // The iid is 2^64 - 1, the largest a 64-bit field holds, so a parser going through a signed or
  // narrower type fails here.
  return L"\"C:\\p\\zarn.exe\" /key \"abcdef\" /pid 4321 /iid 18446744073709551615 /url \"rtmp://h/a/s\" /title " +
         QuoteArgument(title) + L" /output " + QuoteArgument(output) + L" /format -3 " + extra;
}

TEST(CommandLine, ReadsTheLibrarysLine) {
  SLaunchArgs args;
  // The title begins like a key and holds quotes, and the output ends in a backslash that must not
  // escape its closing quote.
  ASSERT_TRUE(CCommandLine::ParseCommandLine(LibraryLine(L"/looks like \"a key\"", L"C:\\out dir\\").c_str(), args));
  EXPECT_EQ(args.key, L"abcdef");
  EXPECT_EQ(args.pid, 4321u);
  EXPECT_EQ(args.iid, 18446744073709551615ull);
  EXPECT_EQ(args.url, L"rtmp://h/a/s");
  EXPECT_EQ(args.title, L"/looks like \"a key\"");
  EXPECT_EQ(args.output, L"C:\\out dir\\");
  EXPECT_EQ(args.format, -3);
  EXPECT_EQ(args.stallSeconds, 0u);

  EXPECT_EQ(args.stepTimeoutSeconds, 0u);

  // The same args are parsed into again, so the empty title must replace the one from the first
  // line. Keys match in any case.
  ASSERT_TRUE(CCommandLine::ParseCommandLine(
      LibraryLine(L"", L"o.flv", L"/STALL 7 /republish 0 /steptimeout 3").c_str(), args));
  EXPECT_EQ(args.title, L"");
  EXPECT_EQ(args.stallSeconds, 7u);
  EXPECT_EQ(args.stepTimeoutSeconds, 3u);
  // A republish of 0 is a legal value, so a flag of its own tells it from a key that was not
  // given.
  EXPECT_TRUE(args.republishGiven);
  EXPECT_EQ(args.republishSeconds, 0u);
}

TEST(CommandLine, RefusesIncompleteOrMalformedLines) {
  // The numeric limits are missed by one: 4294967296 is 2^32, 18446744073709551616 is 2^64 and
  // 2147483648 is 2^31.
  const wchar_t* lines[] = {
      L"zarn.exe",
      L"zarn.exe /key k /pid 1 /iid 2 /url \"rtmp://h/a/s\" /title t /output o",      // no format
      L"zarn.exe /key k /pid 1 /iid 2 /url \"rtmp://h/a/s\" /title t /format 0",      // no output
      L"zarn.exe /key k /pid -1 /iid 2 /url u /title t /output o /format 0",          // negative pid
      L"zarn.exe /key k /pid 4294967296 /iid 2 /url u /title t /output o /format 0",  // pid too large
      L"zarn.exe /key k /pid 1 /iid 18446744073709551616 /url u /title t /output o /format 0",
      L"zarn.exe /key k /pid 1 /iid 2 /url u /title t /output o /format 2147483648",
      L"zarn.exe /key k /pid 1 /iid 2 /url u /title t /output o /format 0 /stall 0",
      L"zarn.exe /key k /pid 1 /iid 2 /url u /title t /output o /format 0 /steptimeout 0",
      L"zarn.exe /key k /pid 1 /iid 2 /url u /title t /output o /format",       // name without value
      L"zarn.exe /key k /pid 1 /iid 2 /url \"\" /title t /output o /format 0",  // empty url
  };
  for (const wchar_t* line : lines) {
    SLaunchArgs args;
    EXPECT_FALSE(CCommandLine::ParseCommandLine(line, args)) << line;
  }
}

// What QuoteArgument writes, CommandLineToArgvW (the library's split) gives back unchanged.
TEST(QuoteArgument, SurvivesTheSystemSplit) {
  const wchar_t* values[] = {L"",     L"plain",    L"with space", L"C:\\dir\\", L"C:\\dir\\\\", L"say \"hi\"",
                             L"\\\"", L"a\\\\\"b", L"tab\there",  L"\"",        L"/progress -5"};
  for (const wchar_t* value : values) {
    // The value comes third because the system splits the first word, the program's name, by other
    // rules that know no backslash escapes.
    const std::wstring line = L"x /output " + QuoteArgument(value);
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    // Owned before the next assertion, which leaves the test at once when it fails.
    qvl::sys::UniqueLocal owned(reinterpret_cast<HLOCAL>(split));
    ASSERT_EQ(count, 3) << value;
    EXPECT_EQ(std::wstring(split[2]), value);
  }
}

}  // namespace
}  // namespace zarn
