/*
 * Checks how a job gets its output file, title and format. FileNameFromUrl makes a name from the
 * URL alone; ResolveJobs then combines the job's own fields with the options and changes the jobs
 * in place, or returns false with a reason. Apart from the current folder, which is read to build
 * an expected path, the tests work on path text only.
 */
#include "output_path.h"

#include "sys/win.h"

#include <gtest/gtest.h>

namespace zarnget {
namespace {

// The name is the last part of the path, cut before the query, so the '/' in "token=a/b" does not
// count. A known extension is replaced by .flv, but the leading dot of ".hidden" starts no
// extension. A URL without a path gives "stream.flv".
TEST(OutputPath, FileNameFromUrl) {
  const struct {
    const wchar_t* url;
    const wchar_t* name;
  } cases[] = {
      {L"rtmp://127.0.0.1:1935/vod/clip.flv", L"clip.flv"},
      {L"rtmp://h/live/cam", L"cam.flv"},
      {L"rtmp://h/vod/movie.mp4?token=a/b#frag", L"movie.flv"},
      {L"rtmp://h/vod/mp4:movie", L"mp4:movie.flv"},  // the library replaces the colon
      {L"rtmp://h/app/stream/", L"stream.flv"},
      {L"rtmp://h", L"stream.flv"},
      {L"rtmp://h/", L"stream.flv"},
      {L"rtmp://h/app/.hidden", L".hidden.flv"},
      {L"rtmp://h/live/cam playpath=other/x.mp4", L"cam.flv"},  // options after the URL are no part of it
      {L"rtmp://h/live/cam\tlive=live", L"cam.flv"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, FileNameFromUrl(c.url)) << c.url;
}

// Names taken from URLs are numbered when they collide within a folder: the three clips become
// clip, clip-2 and clip-3. The one on D: keeps its name because its folder differs. The default
// title fills only empty titles.
TEST(OutputPath, FolderNamesAndDuplicates) {
  SOptions options;
  options.outputFolder = L"C:\\dl";
  options.title = L"Default";
  std::vector<SJob> jobs = {
      {L"rtmp://h/a/clip", L"", L""},
      {L"rtmp://h/b/clip", L"", L"Own title"},
      {L"rtmp://h/c/other", L"named.flv", L""},
      {L"rtmp://h/d/clip", L"", L""},
      {L"rtmp://h/e/x", L"D:\\elsewhere\\clip.flv", L""},
  };
  std::wstring error;
  ASSERT_TRUE(ResolveJobs(options, jobs, error)) << error;
  EXPECT_EQ(L"C:\\dl\\clip.flv", jobs[0].output);
  EXPECT_EQ(L"C:\\dl\\clip-2.flv", jobs[1].output);
  EXPECT_EQ(L"C:\\dl\\named.flv", jobs[2].output);
  EXPECT_EQ(L"C:\\dl\\clip-3.flv", jobs[3].output);
  EXPECT_EQ(L"D:\\elsewhere\\clip.flv", jobs[4].output);
  EXPECT_EQ(L"Default", jobs[0].title);
  EXPECT_EQ(L"Own title", jobs[1].title);
}

TEST(OutputPath, RelativeNamesAreMadeAbsolute) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::wstring folder = current;
  // At the root of a drive the current folder already ends in a backslash, as in "C:\".
  if (folder.back() != L'\\') folder += L'\\';
  SOptions options;
  options.outputFile = L"out.flv";
  std::vector<SJob> jobs = {{L"rtmp://h/a/s", L"", L""}};
  std::wstring error;
  ASSERT_TRUE(ResolveJobs(options, jobs, error)) << error;
  EXPECT_EQ(folder + L"out.flv", jobs[0].output);
}

// The option wins over the extension: "flv" with a.mp4 gives format 0 and the name stays. Without
// an option .MP4 gives 1 in either case of letters, and .mkv gives 0. A name made from the URL
// follows the format, so 1 and 2 end in .mp4, while 7 keeps .flv.
TEST(OutputPath, FormatFromTheOptionOrTheOutputsExtension) {
  struct SCase {
    const wchar_t* option;  // nullptr: no -f
    const wchar_t* output;  // empty: named after the URL
    int format;
    const wchar_t* named;
  };
  const SCase cases[] = {
      {nullptr, L"C:\\dl\\a.MP4", 1, L"C:\\dl\\a.MP4"},
      {nullptr, L"C:\\dl\\a.flv", 0, L"C:\\dl\\a.flv"},
      {nullptr, L"C:\\dl\\a.mkv", 0, L"C:\\dl\\a.mkv"},
      {nullptr, L"", 0, L"C:\\dl\\clip.flv"},
      {L"mp4", L"", 1, L"C:\\dl\\clip.mp4"},
      {L"mp4-faststart", L"", 2, L"C:\\dl\\clip.mp4"},
      {L"flv", L"C:\\dl\\a.mp4", 0, L"C:\\dl\\a.mp4"},
      {L"7", L"", 7, L"C:\\dl\\clip.flv"},
  };
  for (const SCase& c : cases) {
    SOptions options;
    std::wstring error;
    std::vector<const wchar_t*> args = {L"zarnget", L"-d", L"C:\\dl"};
    if (c.option != nullptr) {
      args.push_back(L"-f");
      args.push_back(c.option);
    }
    args.push_back(L"rtmp://h/vod/clip.flv");
    ASSERT_EQ(ParseResult::kRun, ParseCommandLine(static_cast<int>(args.size()), args.data(), options, error)) << error;
    // Set after parsing, so that the job has an output of its own instead of one from -o.
    options.jobs[0].output = c.output;
    ASSERT_TRUE(ResolveJobs(options, options.jobs, error)) << error;
    EXPECT_EQ(c.format, options.jobs[0].format) << c.output;
    EXPECT_EQ(c.named, options.jobs[0].output) << c.output;
  }
}

TEST(OutputPath, RefusesAmbiguousOutputs) {
  std::wstring error;
  SOptions single;
  single.outputFile = L"C:\\x.flv";
  std::vector<SJob> two = {{L"rtmp://h/a/s", L"", L""}, {L"rtmp://h/a/t", L"", L""}};
  EXPECT_FALSE(ResolveJobs(single, two, error));
  EXPECT_NE(std::wstring::npos, error.find(L"-o names one file")) << error;

  SOptions none;
  // The paths differ only in case and so name one file. Outputs given outright are refused when
  // they collide, not numbered like those made from URLs.
  std::vector<SJob> same = {{L"rtmp://h/a/s", L"C:\\x.flv", L""}, {L"rtmp://h/a/t", L"c:\\X.FLV", L""}};
  EXPECT_FALSE(ResolveJobs(none, same, error));
  EXPECT_NE(std::wstring::npos, error.find(L"the same file")) << error;
}

}  // namespace
}  // namespace zarnget
