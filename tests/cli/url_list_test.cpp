/*
 * Parses list text held in memory and checks the jobs it gives, or the line number and reason when
 * it is refused. Each line holds a URL, then optionally an output and a title.
 */
#include "url_list.h"

#include <gtest/gtest.h>

namespace zarnget {
namespace {

// A quoted "" holds the place of the output so that a title can follow, and a doubled quote inside
// quotes stands for one. A backslash is an ordinary character, even at the end of a field. The
// last line needs no line break.
TEST(UrlList, FieldsCommentsAndQuotes) {
  std::vector<SJob> jobs;
  std::wstring error;
  ASSERT_TRUE(
      ParseUrlList(L"# a comment\r\n"
                   L"\n"
                   L"   rtmp://h/a/one\r\n"
                   L"rtmp://h/a/two  \"C:\\my videos\\two.flv\"\t\"Say \"\"hi\"\"\"\n"
                   L"rtmp://h/a/three \"\" \"Title only\"\n"
                   L"  # indented comment\n"
                   L"rtmp://h/a/four C:\\dl\\",
                   jobs, error))
      << error;
  ASSERT_EQ(4u, jobs.size());
  EXPECT_EQ(L"rtmp://h/a/one", jobs[0].url);
  EXPECT_EQ(L"", jobs[0].output);
  EXPECT_EQ(L"C:\\my videos\\two.flv", jobs[1].output);
  EXPECT_EQ(L"Say \"hi\"", jobs[1].title);
  EXPECT_EQ(L"", jobs[2].output);
  EXPECT_EQ(L"Title only", jobs[2].title);
  EXPECT_EQ(L"C:\\dl\\", jobs[3].output);
}

TEST(UrlList, BadLinesNameTheirNumber) {
  const struct {
    const wchar_t* text;
    const wchar_t* reason;
  } cases[] = {
      {L"rtmp://h/a/s\nrtmp://h/a/t \"open", L"line 2: a quoted field has no closing quote"},
      {L"rtmp://h/a/s out.flv title extra", L"line 1: more than URL"},
      {L"\n\n\"\" out.flv", L"line 3: the URL is empty"},
      {L"rtmp://h/a/s \"x\"y", L"line 1: a quoted field runs into other text"},
  };
  for (const auto& c : cases) {
    std::vector<SJob> jobs;
    std::wstring error;
    EXPECT_FALSE(ParseUrlList(c.text, jobs, error)) << c.text;
    EXPECT_EQ(c.reason, error.substr(0, std::wstring(c.reason).size())) << error;
  }
}

}  // namespace
}  // namespace zarnget
