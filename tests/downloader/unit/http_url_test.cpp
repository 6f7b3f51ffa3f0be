#include "rtmp/http_url.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(HttpUrl, ParsesPlayerUrls) {
  const struct {
    const char* text;
    bool secure;
    const char* host;
    uint16_t port;
    const char* target;
  } cases[] = {
      {"http://example.com/player.swf", false, "example.com", 80, "/player.swf"},
      {"https://example.com/p/player.swf?v=3#top", true, "example.com", 443, "/p/player.swf?v=3"},
      {"http://10.0.0.1:8080", false, "10.0.0.1", 8080, "/"},
      {"http://h?x=1", false, "h", 80, "/?x=1"},
      {"https://[::1]:8443/a.swf", true, "::1", 8443, "/a.swf"},
  };
  for (const auto& c : cases) {
    SHttpUrl url;
    ASSERT_TRUE(ParseHttpUrl(c.text, url)) << c.text;
    EXPECT_EQ(c.secure, url.secure) << c.text;
    EXPECT_EQ(c.host, url.host) << c.text;
    EXPECT_EQ(c.port, url.port) << c.text;
    EXPECT_EQ(c.target, url.target) << c.text;
  }
  for (const char* bad : {"ftp://h/a.swf", "http://", "http:///a.swf", "http://u:p@h/a.swf", "http://h/a b",
                          "http://h/a\r\nX: 1", "http://h:99999/a", "rtmp://h/a/s"}) {
    SHttpUrl url;
    EXPECT_FALSE(ParseHttpUrl(bad, url)) << bad;
  }
}

TEST(HttpUrl, FollowsAbsoluteAndRootRelativeLocations) {
  SHttpUrl base;
  ASSERT_TRUE(ParseHttpUrl("http://a.example:8080/old/p.swf", base));
  SHttpUrl next;
  ASSERT_TRUE(FollowLocation(base, "/new/p.swf?x#f", next));
  EXPECT_EQ("a.example", next.host);
  EXPECT_EQ(8080, next.port);
  EXPECT_EQ("/new/p.swf?x", next.target);
  ASSERT_TRUE(FollowLocation(base, "https://b.example/p.swf", next));
  EXPECT_TRUE(next.secure);
  EXPECT_EQ("b.example", next.host);
  EXPECT_EQ(443, next.port);
  for (const char* bad : {"", "p.swf", "//b.example/p.swf", "/a\r\nb", "ftp://b/p.swf"}) {
    EXPECT_FALSE(FollowLocation(base, bad, next)) << bad;
  }
}

TEST(HttpUrl, GetRequestDirectAndThroughAProxy) {
  SHttpUrl url;
  ASSERT_TRUE(ParseHttpUrl("http://h.example/p.swf", url));
  EXPECT_EQ("GET /p.swf HTTP/1.1\r\nHost: h.example\r\nConnection: close\r\n\r\n", GetRequest(url, nullptr));
  ASSERT_TRUE(ParseHttpUrl("http://[::1]:8080/p.swf", url));
  SHttpProxy proxy;
  ASSERT_TRUE(ParseProxyUrl("http://u:pw@proxy:3128", proxy));
  EXPECT_EQ(
      "GET http://[::1]:8080/p.swf HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n"
      "Proxy-Authorization: Basic dTpwdw==\r\n\r\n",
      GetRequest(url, &proxy));
}

}  // namespace
}  // namespace zarn
