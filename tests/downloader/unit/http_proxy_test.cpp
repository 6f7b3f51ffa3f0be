#include "rtmp/http_proxy.h"
#include "rtmp/rtmp_options.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(HttpProxy, ParsesTheProxyUrl) {
  struct SCase {
    const char* text;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  };
  const SCase cases[] = {
      {"http://proxy:3128", "proxy", 3128, "", ""},
      {"http://proxy", "proxy", 80, "", ""},
      {"http://proxy:8080/", "proxy", 8080, "", ""},
      {"http://u%40x:p%3Aw@10.0.0.1:8080", "10.0.0.1", 8080, "u@x", "p:w"},
      {"http://[::1]:3128", "::1", 3128, "", ""},
  };
  for (const SCase& c : cases) {
    SHttpProxy proxy;
    ASSERT_TRUE(ParseProxyUrl(c.text, proxy)) << c.text;
    EXPECT_EQ(proxy.host, c.host) << c.text;
    EXPECT_EQ(proxy.port, c.port) << c.text;
    EXPECT_EQ(proxy.user, c.user) << c.text;
    EXPECT_EQ(proxy.password, c.password) << c.text;
  }
  for (const char* bad : {"", "proxy:3128", "https://proxy:3128", "socks5://p:1", "http://", "http://p:0",
                          "http://p:3128/path", "http://p\r\nX:1", "http://a b:1"}) {
    SHttpProxy proxy;
    EXPECT_FALSE(ParseProxyUrl(bad, proxy)) << bad;
  }
}

TEST(HttpProxy, ConnectRequestCarriesBasicOnlyWithAUser) {
  SHttpProxy proxy;
  ASSERT_TRUE(ParseProxyUrl("http://proxy:3128", proxy));
  EXPECT_EQ(ConnectRequest(proxy, "example.com", 1935),
            "CONNECT example.com:1935 HTTP/1.1\r\nHost: example.com:1935\r\n\r\n");
  ASSERT_TRUE(ParseProxyUrl("http://Aladdin:open%20sesame@proxy:3128", proxy));
  EXPECT_EQ(ConnectRequest(proxy, "::1", 443),
            "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nProxy-Authorization: Basic "
            "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(HttpProxy, IsAnOptionAfterTheUrl) {
  std::string url;
  SRtmpOptions options;
  SOptionError error;
  ASSERT_TRUE(ParseUrlOptions("rtmp://h/app/s proxy=http://u:secret@p:3128 live=live", url, options, error));
  ASSERT_TRUE(options.proxy.has_value());
  EXPECT_EQ(options.proxy->host, "p");
  EXPECT_EQ(options.proxy->password, "secret");
  // A refused proxy is named, never its value.
  ASSERT_FALSE(ParseUrlOptions("rtmp://h/app/s proxy=ftp://u:secret@p", url, options, error));
  EXPECT_EQ(error.position, 1u);
  EXPECT_EQ(error.name, "proxy");
}

}  // namespace
}  // namespace zarn
