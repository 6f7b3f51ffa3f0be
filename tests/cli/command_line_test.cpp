#include "command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace zarnget {
namespace {

ParseResult Parse(std::initializer_list<const wchar_t*> args, SOptions& options, std::wstring& error) {
  std::vector<const wchar_t*> argv = {L"zarnget.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(CommandLine, ValuesGluedOrSeparate) {
  SOptions options;
  std::wstring error;
  ASSERT_EQ(ParseResult::kRun, Parse({L"-j4", L"--format=-3", L"-t", L"My title", L"-dC:\\dl", L"--output", L"x.flv",
                                      L"-v", L"3", L"rtmp://h/a/s", L"--", L"-odd-url"},
                                     options, error))
      << error;
  EXPECT_EQ(4, options.parallel);
  EXPECT_EQ(-3, options.format);
  EXPECT_EQ(L"My title", options.title);
  EXPECT_EQ(L"C:\\dl", options.outputFolder);
  EXPECT_EQ(L"x.flv", options.outputFile);
  EXPECT_EQ(3, options.logLevel);
  ASSERT_EQ(2u, options.jobs.size());
  EXPECT_EQ(L"rtmp://h/a/s", options.jobs[0].url);
  EXPECT_EQ(L"-odd-url", options.jobs[1].url);
}

TEST(CommandLine, VerboseAloneIsTraceAndDoesNotEatUrl) {
  SOptions options;
  std::wstring error;
  ASSERT_EQ(ParseResult::kRun, Parse({L"-v", L"rtmp://h/a/s", L"-q", L"--json"}, options, error));
  EXPECT_EQ(6, options.logLevel);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.json);
  ASSERT_EQ(1u, options.jobs.size());
}

TEST(CommandLine, ListFileAloneIsEnough) {
  SOptions options;
  std::wstring error;
  EXPECT_EQ(ParseResult::kRun, Parse({L"-i", L"list.txt"}, options, error));
  EXPECT_EQ(L"list.txt", options.listFile);
  EXPECT_TRUE(options.jobs.empty());
}

TEST(CommandLine, HelpAndVersion) {
  SOptions options;
  std::wstring error;
  EXPECT_EQ(ParseResult::kHelp, Parse({L"rtmp://h/a/s", L"--help"}, options, error));
  EXPECT_EQ(ParseResult::kVersion, Parse({L"-V"}, options, error));
}

struct SBadCase {
  std::vector<const wchar_t*> args;
  const wchar_t* reasonPart;
};

TEST(CommandLine, BadUsageGivesReason) {
  const SBadCase cases[] = {
      {{}, L"no URL"},
      {{L"-j", L"0", L"rtmp://h/a/s"}, L"-j wants a number from 1 to 32"},
      {{L"-j", L"33", L"rtmp://h/a/s"}, L"-j wants"},
      {{L"-j", L"x", L"rtmp://h/a/s"}, L"-j wants"},
      {{L"-v7", L"rtmp://h/a/s"}, L"-v wants a number from 0 to 6"},
      {{L"-f", L"1.5", L"rtmp://h/a/s"}, L"-f wants a whole number"},
      {{L"-f", L"99999999999", L"rtmp://h/a/s"}, L"-f wants a whole number"},
      {{L"rtmp://h/a/s", L"-o"}, L"option -o needs a value"},
      {{L"--bogus", L"rtmp://h/a/s"}, L"unknown option '--bogus'"},
      {{L"-i", L"a", L"-i", L"b"}, L"only one -i"},
      {{L""}, L"empty URL"},
  };
  for (const SBadCase& c : cases) {
    SOptions options;
    std::wstring error;
    std::vector<const wchar_t*> argv = {L"zarnget.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ParseResult::kUsageError, ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error))
        << c.reasonPart;
    EXPECT_NE(std::wstring::npos, error.find(c.reasonPart)) << error;
    EXPECT_EQ(std::wstring::npos, error.find(L'\n')) << "one line: " << error;
  }
}

}  // namespace
}  // namespace zarnget
