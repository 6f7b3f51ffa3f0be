#include "engine/log_url.h"

#include <gtest/gtest.h>

namespace qvl::engine {
namespace {

struct SCase {
  const wchar_t* url;
  const wchar_t* logged;
};

void ExpectMasked(std::initializer_list<SCase> cases) {
  for (const SCase& c : cases) EXPECT_EQ(MaskUrlForLog(c.url), c.logged) << c.url;
}

TEST(MaskUrlForLog, HidesTheWholeUserInformation) {
  ExpectMasked({
      {L"rtmp://user:secret@host/app", L"rtmp://***@host/app"},
      {L"rtmp://user:secret@host:1935/app/x", L"rtmp://***@host:1935/app/x"},
      {L"rtmp://user:p@ss@host/app", L"rtmp://***@host/app"},  // '@' inside the password
      {L"rtmp://us%40er:p%3Aw@host/app", L"rtmp://***@host/app"},
      {L"rtmp://:secret@host", L"rtmp://***@host"},
      {L"rtmp://user@host:1935/app", L"rtmp://***@host:1935/app"},
      {L"rtmp://host:1935/app?u=a:b@c", L"rtmp://host:1935/app?u=***"},  // '@' after the authority
      {L"rtmp://host/app/a:b@c", L"rtmp://host/app/a:b@c"},
      {L"", L""},
  });
}

TEST(MaskUrlForLog, HidesEveryValueOfTheQueryAndTheFragment) {
  ExpectMasked({
      {L"rtmp://h/app/clip?token=abc&sig=d%3Df", L"rtmp://h/app/clip?token=***&sig=***"},
      {L"rtmp://u:pw@h/app?token=abc", L"rtmp://***@h/app?token=***"},
      {L"rtmp://h/app?s3cr3t", L"rtmp://h/app?***"},                 // a bare parameter is all value
      {L"rtmp://h/app?a=&b=x=y&&c", L"rtmp://h/app?a=&b=***&&***"},  // empty values stay empty
      {L"rtmp://h/app?t=1#frag?x=2", L"rtmp://h/app?t=***#***"},
      {L"rtmp://h/app#", L"rtmp://h/app#"},
      {L"rtmp://h?k=v", L"rtmp://h?k=***"},  // query right after the host
      {L"rtmp://h/app?", L"rtmp://h/app?"},
      {L"rtmp://h/app/clip.flv", L"rtmp://h/app/clip.flv"},
  });
}

// What does not parse as a URL shows its scheme at most.
TEST(MaskUrlForLog, ShowsOnlyTheSchemeOfATextThatIsNoUrl) {
  ExpectMasked({
      {L"rtmp:/host/app/s conn=S:secret", L"rtmp:*** conn=***"},
      {L"rtmp:host/app", L"rtmp:***"},
      {L"script:progress=2", L"script:***"},
      {L"no scheme user:pw@host", L"*** *** ***"},
      {L"r tmp://h/a", L"*** ***"},
      {L"1tp://user:pw@h/a", L"***"},
  });
}

// After the URL: a name only when the downloader knows it; a value only where it is a
// number or a mode the downloader accepts, URL values masked as URLs.
TEST(MaskUrlForLog, HidesEveryOptionValueThatMayBeASecret) {
  ExpectMasked({
      {L"rtmp://h/app/s  conn=S:token123 conn=NS:user:bob", L"rtmp://h/app/s  conn=*** conn=***"},
      {L"rtmp://u:pw@h/a/s?t=1 pageurl=http://p/x.html?sid=42&a=b#tok live=live",
       L"rtmp://***@h/a/s?t=*** pageurl=http://p/x.html?sid=***&a=***#*** live=live"},
      {L"rtmp://h/a/s tcurl=rtmp://user:PASSWORD@v/app?token=abc\tapp=x?k=v",
       L"rtmp://h/a/s tcurl=rtmp://***@v/app?token=***\tapp=***"},
      {L"rtmp://h/a/s pageurl=http://p/x\\3fsid=42", L"rtmp://h/a/s pageurl=http://p/x***"},
      {L"rtmp://h/a/s tcurl=rtmp:/u:pw@v/app", L"rtmp://h/a/s tcurl=rtmp:***"},
      {L"rtmp://h/a/s Conn=S:x cnn=S:secret BARETOKENSECRET4 flashver=WIN\\2032",
       L"rtmp://h/a/s Conn=*** *** *** flashver=***"},
      {L"rtmp://h/a/s subscribe=token playpath=mp4:secret swfhash=00ff",
       L"rtmp://h/a/s subscribe=*** playpath=*** swfhash=***"},
      {L"rtmp://h/a/s swfurl=http://s/p.swf swfsize=100 buffer=50 conn=",
       L"rtmp://h/a/s swfurl=http://s/p.swf swfsize=100 buffer=50 conn="},
      {L"rtmp://h/a/s swfverify=https://s/p.swf?key=secret", L"rtmp://h/a/s swfverify=https://s/p.swf?key=***"},
      {L"rtmp://h/a/s start=1.5 stop=60 timeout=10 resume=1 live=recorded",
       L"rtmp://h/a/s start=1.5 stop=60 timeout=10 resume=1 live=recorded"},
      {L"rtmp://h/a/s start=1e400SECRET stop=abc live=TOKEN buffer=-1 swfsize=x1",
       L"rtmp://h/a/s start=*** stop=*** live=*** buffer=*** swfsize=***"},
  });
}

// The downloader names a refused option back; the log shows the name only when it is one.
TEST(MaskRequestForLog, ShowsARefusedOptionOnlyByAKnownName) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"1024 3 /option conn", L"1024 3 /option conn"},
      {L"1024 3 /option BARETOKENSECRET4", L"1024 3 /option ***"},
      {L"1024 1 /option  bogus /x 1", L"1024 1 /option  *** /x 1"},
      {L"1024 2 /optionX secret", L"1024 2 /optionX secret"},  // another argument
      {L"1022 0", L"1022 0"},
  };
  for (const auto& [request, logged] : cases) EXPECT_EQ(MaskRequestForLog(request), logged) << request;
}

// proxy= may carry the proxy's password: the log shows its name only, as for any option it
// does not know.
TEST(MaskUrlForLog, HidesTheProxyOptionWhole) {
  EXPECT_EQ(MaskUrlForLog(L"rtmpt://h/a/s proxy=http://u:pw@p:3128 live=live"), L"rtmpt://h/a/s proxy=*** live=live");
}

}  // namespace
}  // namespace qvl::engine
