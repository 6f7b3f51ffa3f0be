#include "rtmp/rtmp_url.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(RtmpUrl, SplitsHostAppAndPlayPath) {
  struct SCase {
    const char* url;
    const char* host;
    uint16_t port;
    const char* app;
    const char* playPath;
    const char* tcUrl;
  };
  const SCase cases[] = {
      {"rtmp://example.com/live/stream", "example.com", 1935, "live", "stream", "rtmp://example.com/live"},
      {"RTMP://127.0.0.1:19350/vod/file.flv", "127.0.0.1", 19350, "vod", "file", "rtmp://127.0.0.1:19350/vod"},
      {"rtmp://h/vod/movie.mp4", "h", 1935, "vod", "mp4:movie.mp4", "rtmp://h/vod"},
      {"rtmp://h/vod/mp4:movie.mp4", "h", 1935, "vod", "mp4:movie.mp4", "rtmp://h/vod"},
      {"rtmp://h/app/inst/name", "h", 1935, "app/inst", "name", "rtmp://h/app/inst"},
      {"rtmp://h/app/inst/dir/clip.f4v", "h", 1935, "app/inst", "mp4:dir/clip.f4v", "rtmp://h/app/inst"},
      {"rtmp://h/app/mp4:dir/clip.mp4", "h", 1935, "app", "mp4:dir/clip.mp4", "rtmp://h/app"},
      {"rtmp://h/live/stream?token=a/b&x=1", "h", 1935, "live", "stream?token=a/b&x=1", "rtmp://h/live"},
      {"rtmp://h/vod/file.flv?sig=1", "h", 1935, "vod", "file?sig=1", "rtmp://h/vod"},
      {"rtmp://[::1]:1940/live/s", "::1", 1940, "live", "s", "rtmp://[::1]:1940/live"},
      {"rtmps://example.com/live/stream", "example.com", 443, "live", "stream", "rtmps://example.com/live"},
      {"RTMPS://u:pw@h:8443/app/inst/clip.mp4", "h", 8443, "app/inst", "mp4:clip.mp4", "rtmps://h:8443/app/inst"},
      // A query followed by a '/' and no more query text is the application's, not the play path's.
      {"rtmp://h/app?token=t/stream", "h", 1935, "app?token=t", "stream", "rtmp://h/app?token=t"},
      {"rtmp://h/app/inst?vhost=v/stream", "h", 1935, "app/inst?vhost=v", "stream", "rtmp://h/app/inst?vhost=v"},
      {"rtmp://h/app?a=1&b=2/mp4:dir/clip.mp4", "h", 1935, "app?a=1&b=2", "mp4:dir/clip.mp4", "rtmp://h/app?a=1&b=2"},
      {"rtmp://h/app?token=t/clip.flv?sig=s", "h", 1935, "app?token=t", "clip?sig=s", "rtmp://h/app?token=t"},
      {"rtmp://h/vod/clip.flv?t=a/b=c", "h", 1935, "vod", "clip?t=a/b=c", "rtmp://h/vod"},
      {"rtmp://h/ondemand/folder/file", "h", 1935, "ondemand", "folder/file", "rtmp://h/ondemand"},
      {"rtmp://h/ondemand/clip.mp4", "h", 1935, "ondemand", "mp4:clip.mp4", "rtmp://h/ondemand"},
  };
  for (const SCase& c : cases) {
    SRtmpUrl url;
    ASSERT_TRUE(ParseRtmpUrl(c.url, url)) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.app, c.app) << c.url;
    EXPECT_EQ(url.playPath, c.playPath) << c.url;
    EXPECT_EQ(url.tcUrl, c.tcUrl) << c.url;
  }
}

// Each scheme: TLS or not, the HTTP tunnel or not, its default port; tcUrl keeps the scheme.
TEST(RtmpUrl, SchemesChooseTlsTunnelAndPort) {
  struct SCase {
    const char* url;
    bool secure;
    bool tunnel;
    uint16_t port;
    const char* tcUrl;
  };
  const SCase cases[] = {
      {"rtmp://h/live/s", false, false, 1935, "rtmp://h/live"},
      {"rtmps://h/live/s", true, false, 443, "rtmps://h/live"},
      {"rtmpt://h/live/s", false, true, 80, "rtmpt://h/live"},
      {"RTMPT://h:8080/live/s", false, true, 8080, "rtmpt://h:8080/live"},
      {"rtmpts://h/live/s", true, true, 443, "rtmpts://h/live"},
  };
  for (const SCase& c : cases) {
    SRtmpUrl url;
    ASSERT_TRUE(ParseRtmpUrl(c.url, url)) << c.url;
    EXPECT_EQ(url.secure, c.secure) << c.url;
    EXPECT_EQ(url.tunnel, c.tunnel) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.tcUrl, c.tcUrl) << c.url;
  }
  for (const char* other : {"rtmpe://h/live/s", "rtmpte://h/live/s", "rtmp:/h/live/s", "https://h/live/s"}) {
    SRtmpUrl url;
    EXPECT_FALSE(ParseRtmpUrl(other, url)) << other;
  }
  // Encrypted RTMP is told apart from what is no RTMP URL at all.
  for (const char* encrypted : {"rtmpe://h/live/s", "RTMPTE://h:80/live/s"}) EXPECT_TRUE(IsEncryptedRtmpUrl(encrypted));
  for (const char* other :
       {"rtmp://h/live/s", "rtmpt://h/live/s", "rtmpts://h/a/s", "rtmpe:/h/a/s", "http://rtmpe://"}) {
    EXPECT_FALSE(IsEncryptedRtmpUrl(other)) << other;
  }
}

// Credentials are kept apart for authentication: neither name resolution nor tcUrl sees them.
TEST(RtmpUrl, KeepsUserInformationOutOfHostAndTcUrl) {
  struct SCase {
    const char* url;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
    const char* tcUrl;
  };
  const SCase cases[] = {
      {"rtmp://user:secret@h/live/s", "h", 1935, "user", "secret", "rtmp://h/live"},
      {"rtmp://user@h:1940/live/s", "h", 1940, "user", "", "rtmp://h:1940/live"},
      {"rtmp://a%40b:p%3Aw%2f%zz@h/live/s", "h", 1935, "a@b", "p:w/%zz", "rtmp://h/live"},
      {"rtmp://u:p@x@[::1]:1940/live/s", "::1", 1940, "u", "p@x", "rtmp://[::1]:1940/live"},
      {"rtmp://:pw@h/live/s", "h", 1935, "", "pw", "rtmp://h/live"},
      {"rtmp://h/live/a@b", "h", 1935, "", "", "rtmp://h/live"},
  };
  for (const SCase& c : cases) {
    SRtmpUrl url;
    ASSERT_TRUE(ParseRtmpUrl(c.url, url)) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.user, c.user) << c.url;
    EXPECT_EQ(url.password, c.password) << c.url;
    EXPECT_EQ(url.tcUrl, c.tcUrl) << c.url;
  }
  SRtmpUrl url;
  EXPECT_FALSE(ParseRtmpUrl("rtmp://user:pw@/live/s", url)) << "no host after the user information";
}

TEST(RtmpUrl, RefusesWhatIsNoPlayableUrl) {
  for (const char* text : {"", "http://h/a/b", "rtmp://", "rtmp://h", "rtmp://h/app", "rtmp://h/app/", "rtmp:///app/s",
                           "rtmp://h:0/a/s", "rtmp://h:65536/a/s", "rtmp://h:12x/a/s", "rtmp://h//s",
                           "rtmp://h/app?token=t", "rtmp://h/?t=1/s", "rtmp://h/app?t=1/?x"}) {
    SRtmpUrl url;
    EXPECT_FALSE(ParseRtmpUrl(text, url)) << text;
  }
}

}  // namespace
}  // namespace zarn
