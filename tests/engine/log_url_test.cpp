#include "engine/log_url.h"

#include <gtest/gtest.h>

namespace qvl::engine {
namespace {

TEST(MaskUrlForLog, HidesThePasswordOfTheUserInformation) {
  struct Case {
    const wchar_t* url;
    const wchar_t* logged;
  } cases[] = {
      {L"rtmp://user:secret@host/app", L"rtmp://user:***@host/app"},
      {L"rtmp://user:secret@host:1935/app/x", L"rtmp://user:***@host:1935/app/x"},
      {L"rtmp://user:p@ss@host/app", L"rtmp://user:***@host/app"},  // '@' inside the password
      {L"rtmp://:secret@host", L"rtmp://:***@host"},
      {L"rtmp://user@host:1935/app", L"rtmp://user@host:1935/app"},      // no password
      {L"rtmp://host:1935/app?u=a:b@c", L"rtmp://host:1935/app?u=***"},  // '@' after the authority
      {L"rtmp://host/app/a:b@c", L"rtmp://host/app/a:b@c"},
      {L"no scheme user:pw@host", L"no scheme user:pw@host"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUrlForLog(c.url), c.logged) << c.url;
}

TEST(MaskUrlForLog, HidesEveryValueOfTheQuery) {
  struct Case {
    const wchar_t* url;
    const wchar_t* logged;
  } cases[] = {
      {L"rtmp://h/app/clip?token=abc&sig=d%3Df", L"rtmp://h/app/clip?token=***&sig=***"},
      {L"rtmp://u:pw@h/app?token=abc", L"rtmp://u:***@h/app?token=***"},
      {L"rtmp://h/app?s3cr3t", L"rtmp://h/app?***"},                   // a bare parameter is all value
      {L"rtmp://h/app?a=&b=x=y&&c", L"rtmp://h/app?a=&b=***&&***"},    // empty values stay empty
      {L"rtmp://h/app?t=1#frag?x=2", L"rtmp://h/app?t=***#frag?x=2"},  // the fragment is not query
      {L"rtmp://h?k=v", L"rtmp://h?k=***"},                            // query right after the host
      {L"rtmp://h/app?", L"rtmp://h/app?"},
      {L"rtmp://h/app/clip.flv", L"rtmp://h/app/clip.flv"},
      {L"no scheme?token=abc", L"no scheme?token=abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace qvl::engine
