#include "rtmp/proxy_setting.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ProxySetting, ChoosesTheEntryForTheConnection) {
  const struct {
    const char* proxy;
    const char* bypass;
    const char* host;
    bool plainHttp;
    const char* expected;  // host:port, or empty for direct
  } cases[] = {
      {"proxy:3128", "", "media.example", false, "proxy:3128"},
      {"proxy:3128", "", "media.example", true, "proxy:3128"},
      {"http://proxy:8080", "", "media.example", false, "proxy:8080"},
      {"http=web:80;https=secure:443", "", "media.example", true, "web:80"},
      {"http=web:80;https=secure:443", "", "media.example", false, "secure:443"},
      {"HTTP=web:80", "", "media.example", false, "web:80"},  // CONNECT without https=: http=
      {"socks=s:1080", "", "media.example", false, ""},
      {"ftp=f:21 https=secure:443", "", "media.example", false, "secure:443"},
      {"", "", "media.example", false, ""},
      {"proxy:3128", "<local>", "intranet", false, ""},
      {"proxy:3128", "<local>", "media.example", false, "proxy:3128"},
      {"proxy:3128", "*.EXAMPLE;10.0.*", "media.example", false, ""},
      {"proxy:3128", "*.example;10.0.*", "10.0.3.4", false, ""},
      {"proxy:3128", "*.example;10.0.*", "10.1.3.4", false, "proxy:3128"},
      {"proxy:3128", "media.example", "MEDIA.example", false, ""},
      {"proxy:3128", "edia.example", "media.example", false, "proxy:3128"},
      {"u:p@proxy:3128", "", "media.example", false, ""},  // no login from the setting
      {"proxy:99999", "", "media.example", false, ""},
  };
  for (const auto& c : cases) {
    SHttpProxy proxy;
    const bool via = ChooseSettingProxy(c.proxy, c.bypass, c.host, c.plainHttp, proxy);
    const std::string got = via ? HostAndPort(proxy.host, proxy.port) : std::string();
    EXPECT_EQ(c.expected, got) << c.proxy << " | " << c.bypass << " | " << c.host;
  }
}

TEST(ProxySetting, BypassPatternsOfManyStarsStayCheap) {
  const std::string host(200, 'a');
  EXPECT_FALSE(IsBypassed(std::string(100, '*') + "b", host));
  EXPECT_TRUE(IsBypassed("a*a*a*a*a*a*a*a", host));
}

}  // namespace
}  // namespace zarn
