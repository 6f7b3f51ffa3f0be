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

// Options after the URL: conn values hidden whole, like the values of names unknown (a
// misspelt conn) and words without a name; other values from their query or an escape on.
TEST(MaskUrlForLog, HidesTheSecretsOfOptionsAfterTheUrl) {
  struct Case {
    const wchar_t* url;
    const wchar_t* logged;
  } cases[] = {
      {L"rtmp://h/app/s  conn=S:token123 conn=NS:user:bob", L"rtmp://h/app/s  conn=*** conn=***"},
      {L"rtmp://u:pw@h/a/s?t=1 pageurl=http://p/x.html?sid=42&a=b live=live",
       L"rtmp://u:***@h/a/s?t=*** pageurl=http://p/x.html?sid=***&a=*** live=live"},
      {L"rtmp://h/a/s tcurl=rtmp://v/app?token=abc\tapp=x?k=v",
       L"rtmp://h/a/s tcurl=rtmp://v/app?token=***\tapp=x?k=***"},
      {L"rtmp://h/a/s pageurl=http://p/x\\3fsid=42", L"rtmp://h/a/s pageurl=http://p/x***"},
      {L"rtmp://h/a/s Conn=S:x cnn=S:secret S:secret flashver=WIN\\2032",
       L"rtmp://h/a/s Conn=*** cnn=*** *** flashver=WIN***"},
      {L"rtmp://h/a/s swfurl=http://s/p.swf swfsize=100 buffer=50 conn=",
       L"rtmp://h/a/s swfurl=http://s/p.swf swfsize=100 buffer=50 conn="},
      {L"no scheme conn=S:x", L"no scheme conn=S:x"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUrlForLog(c.url), c.logged) << c.url;
}

// proxy= may carry the proxy's password: the log shows its name only, as for any option it
// does not know.
TEST(MaskUrlForLog, HidesTheProxyOptionWhole) {
  EXPECT_EQ(MaskUrlForLog(L"rtmpt://h/a/s proxy=http://u:pw@p:3128 live=live"), L"rtmpt://h/a/s proxy=*** live=live");
}

}  // namespace
}  // namespace qvl::engine
