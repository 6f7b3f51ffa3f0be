#include "command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace zarnget {
namespace {

// Puts a program name in front of args, as a real argv has one, so the tests list only what a user
// would type.
ParseResult Parse(std::initializer_list<const wchar_t*> args, SOptions& options, std::wstring& error) {
  std::vector<const wchar_t*> argv = {L"zarnget.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
}

// A value may be glued to a short option (-j4), follow '=' after a long one, or be the next
// argument. "--format=-3" shows that a leading minus in a value does not make it an option, and
// "--" makes "-odd-url" a URL.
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

// The value of -v is optional: in the test above "-v", "3" gives level 3, while here the next
// argument is no number, so the level becomes 6 and the argument stays a URL.
TEST(CommandLine, VerboseAloneIsTraceAndDoesNotEatUrl) {
  SOptions options;
  std::wstring error;
  ASSERT_EQ(ParseResult::kRun, Parse({L"-v", L"rtmp://h/a/s", L"-q", L"--json"}, options, error));
  EXPECT_EQ(6, options.logLevel);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.json);
  ASSERT_EQ(1u, options.jobs.size());
}

// With -i the "no URL" error does not apply, and parsing leaves the jobs empty: the list file is
// only named here, not read into them.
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
  // --help wins although a URL before it would be enough for a run.
  EXPECT_EQ(ParseResult::kHelp, Parse({L"rtmp://h/a/s", L"--help"}, options, error));
  // Case matters: -V asks for the version, -v sets the log level.
  EXPECT_EQ(ParseResult::kVersion, Parse({L"-V"}, options, error));
}

// Each connection flag becomes name=value after every URL, in the order given, its value
// escaped where a blank or '\' would break the URL's words.
TEST(CommandLine, ProxyFlagFollowsEveryUrl) {
  SOptions options;
  std::wstring error;
  ASSERT_EQ(ParseResult::kRun, Parse({L"--proxy", L"http://u:p@proxy:3128", L"rtmpt://h/a/s"}, options, error))
      << error;
  EXPECT_EQ(L" proxy=http://u:p@proxy:3128", options.connectionOptions);
}

TEST(CommandLine, ConnectionFlagsFollowEveryUrl) {
  SOptions options;
  std::wstring error;
  ASSERT_EQ(ParseResult::kRun, Parse({L"--app",
                                      L"vod/inst",
                                      L"--playpath=mp4:dir/clip.mp4",
                                      L"--tcurl",
                                      L"rtmp://v/vod",
                                      L"--pageurl",
                                      L"http://p/a b.html",
                                      L"--swfurl",
                                      L"http://p/p.swf",
                                      L"--flashver",
                                      L"LNX 10,0,32,18",
                                      L"--conn",
                                      L"S:tok en",
                                      L"--conn",
                                      L"O:1",
                                      L"--conn=NS:path:C:\\dl",
                                      L"--conn",
                                      L"O:0",
                                      L"--live",
                                      L"--recorded",
                                      L"--subscribe",
                                      L"cam",
                                      L"--swfhash",
                                      L"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                                      L"--swfsize",
                                      L"9",
                                      L"--buffer",
                                      L"500",
                                      L"--start",
                                      L"1.5",
                                      L"--stop",
                                      L"10",
                                      L"--timeout",
                                      L"7",
                                      L"--reconnect",
                                      L"0",
                                      L"--reconnect-max-delay",
                                      L"5",
                                      L"--stall=10",
                                      L"--continue",
                                      L"rtmp://h/a/s",
                                      L"rtmp://h/b/t"},
                                     options, error))
      << error;
  const std::wstring expected =
      L" app=vod/inst playpath=mp4:dir/clip.mp4 tcurl=rtmp://v/vod pageurl=http://p/a\\20b.html"
      L" swfurl=http://p/p.swf flashver=LNX\\2010,0,32,18 conn=S:tok\\20en conn=O:1 conn=NS:path:C:\\5cdl"
      L" conn=O:0 live=live live=recorded subscribe=cam "
      L"swfhash=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff swfsize=9 buffer=500 start=1.5 stop=10"
      L" timeout=7 reconnect=0 reconnectmaxdelay=5 stall=10 resume=1";
  EXPECT_EQ(expected, options.connectionOptions);
  AddConnectionOptions(options, options.jobs);
  ASSERT_EQ(2u, options.jobs.size());
  EXPECT_EQ(L"rtmp://h/a/s" + expected, options.jobs[0].url);
  EXPECT_EQ(L"rtmp://h/b/t" + expected, options.jobs[1].url);
  EXPECT_EQ(L"a\\09b\\0ac\\0d", EscapeOptionValue(L"a\tb\nc\r"));

  SOptions none;
  ASSERT_EQ(ParseResult::kRun, Parse({L"rtmp://h/a/s"}, none, error));
  AddConnectionOptions(none, none.jobs);
  EXPECT_EQ(L"rtmp://h/a/s", none.jobs[0].url) << "no flags: the URL as given";
}

// zarnget prints a URL as the library's log shows it, unless --show-urls asks for it whole.
TEST(CommandLine, UrlsAreShownMaskedUnlessAskedForWhole) {
  const wchar_t* url = L"rtmp://user:pw@h/a/s?token=t1";
  for (bool whole : {false, true}) {
    SOptions options;
    std::wstring error;
    const ParseResult parsed = whole ? Parse({L"--show-urls", L"--conn", L"S:secret", url}, options, error)
                                     : Parse({L"--conn", L"S:secret", url}, options, error);
    ASSERT_EQ(ParseResult::kRun, parsed) << error;
    AddConnectionOptions(options, options.jobs);
    EXPECT_EQ(L"rtmp://user:pw@h/a/s?token=t1 conn=S:secret", options.jobs[0].url);
    EXPECT_EQ(whole ? options.jobs[0].url : L"rtmp://***@h/a/s?token=*** conn=***", options.jobs[0].shownUrl);
  }
}

// One wrong command line, without the program name, and a part of the message it must give.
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
      {{L"rtmp://h/a/s", L"--conn"}, L"option --conn needs a value"},
      // Values the downloader's parser refuses, found before anything starts.
      {{L"--stop", L"abc", L"rtmp://h/a/s"}, L"option --stop: not a valid value"},
      {{L"--start=1e400", L"rtmp://h/a/s"}, L"option --start: not a valid value"},
      {{L"--timeout", L"0", L"rtmp://h/a/s"}, L"option --timeout: not a valid value"},
      {{L"--reconnect", L"101", L"rtmp://h/a/s"}, L"option --reconnect: not a valid value"},
      {{L"--reconnect-max-delay", L"0", L"rtmp://h/a/s"}, L"option --reconnect-max-delay: not a valid value"},
      {{L"--stall", L"2.5", L"rtmp://h/a/s"}, L"option --stall: not a valid value"},
      {{L"--conn", L"X:1", L"rtmp://h/a/s"}, L"option --conn: not a valid argument"},
      {{L"--conn", L"O:1", L"rtmp://h/a/s"}, L"option --conn: not a valid argument"},
      {{L"--swfsize", L"10", L"rtmp://h/a/s"}, L"option --swfhash needs"},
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
