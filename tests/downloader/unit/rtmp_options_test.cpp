#include "rtmp/rtmp_options.h"

#include "amf/amf0_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

std::vector<uint8_t> Amf(const std::vector<SAmfValue>& values) {
  std::vector<uint8_t> bytes;
  CAmf0Writer writer(bytes);
  for (const SAmfValue& value : values) writer.Value(value);
  return bytes;
}

SAmfValue Bool(bool b) {
  SAmfValue value;
  value.kind = EAmfKind::Boolean;
  value.boolean = b;
  return value;
}

SAmfValue Null() {
  SAmfValue value;
  value.kind = EAmfKind::Null;
  return value;
}

SAmfValue Object(std::vector<std::pair<std::string, SAmfValue>> properties) {
  SAmfValue value;
  value.kind = EAmfKind::Object;
  value.properties = std::move(properties);
  return value;
}

bool Parse(const std::string& text, SRtmpOptions& options, std::string& url) {
  SOptionError error;
  return ParseUrlOptions(text, url, options, error);
}

// The URL alone behaves as before: nothing is set, whatever blanks surround it.
TEST(RtmpOptions, TheUrlAloneSetsNothing) {
  for (const char* text : {"rtmp://h/app/s", "  rtmp://h/app/s\t", "rtmp://h/app/s?t=a=b"}) {
    SRtmpOptions options;
    std::string url;
    ASSERT_TRUE(Parse(text, options, url)) << text;
    EXPECT_EQ(url.find(' '), std::string::npos) << text;
    EXPECT_FALSE(options.app || options.playPath || options.tcUrl || options.pageUrl || options.swfUrl ||
                 options.flashVer || options.subscribe || options.swfHash || options.bufferMs || options.startMs ||
                 options.stopMs || options.timeoutSeconds || options.resume || options.reconnectAttempts ||
                 options.reconnectMaxDelaySeconds || options.stallSeconds)
        << text;
    EXPECT_TRUE(options.connectArgs.empty()) << text;
    EXPECT_EQ(PlayStart(options), -2) << text;
  }
}

TEST(RtmpOptions, ReadsEveryOption) {
  SRtmpOptions o;
  std::string url;
  ASSERT_TRUE(
      Parse("rtmp://h/a/s  APP=vod/inst  PlayPath=mp4:f/x.mp4 tcurl=rtmp://other/vod pageurl=http://p/q.html?x=1 "
            "swfurl=http://p/player.swf flashver=LNX\\2010,0,32,18 subscribe=cam live=LIVE "
            "swfhash=00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF swfsize=12345 "
            "buffer=3000 stop=12.5 timeout=7 resume=1 reconnect=0 reconnectmaxdelay=3600 Stall=9",
            o, url));
  EXPECT_EQ(url, "rtmp://h/a/s");
  EXPECT_EQ(*o.app, "vod/inst");
  EXPECT_EQ(*o.playPath, "mp4:f/x.mp4");
  EXPECT_EQ(*o.tcUrl, "rtmp://other/vod");
  EXPECT_EQ(*o.pageUrl, "http://p/q.html?x=1");
  EXPECT_EQ(*o.swfUrl, "http://p/player.swf");
  EXPECT_EQ(*o.flashVer, "LNX 10,0,32,18");
  EXPECT_EQ(*o.subscribe, "cam");
  EXPECT_EQ(o.live, ELiveMode::kLive);
  ASSERT_TRUE(o.swfHash);
  EXPECT_EQ((*o.swfHash)[0], 0x00);
  EXPECT_EQ((*o.swfHash)[15], 0xff);
  EXPECT_EQ((*o.swfHash)[31], 0xff);
  EXPECT_EQ(o.swfSize, 12345u);
  EXPECT_EQ(*o.bufferMs, 3000u);
  EXPECT_EQ(*o.stopMs, 12500u);
  EXPECT_EQ(*o.timeoutSeconds, 7u);
  EXPECT_TRUE(o.resume);
  EXPECT_EQ(*o.reconnectAttempts, 0u);
  EXPECT_EQ(*o.reconnectMaxDelaySeconds, 3600u);
  EXPECT_EQ(*o.stallSeconds, 9u);
  EXPECT_EQ(PlayStart(o), -1);
}

TEST(RtmpOptions, LiveChoosesThePlayStartAndTheSubscription) {
  struct SCase {
    const char* options;
    double start;
    const char* subscribe;
  } cases[] = {
      {"", -2, ""},
      {"live=any", -2, ""},
      {"live=0", -2, ""},
      {"live=live", -1, "cam"},
      {"live=1", -1, "cam"},
      {"live=recorded", 0, ""},
      {"live=live subscribe=other", -1, "other"},
      {"subscribe=edge", -2, "edge"},
      {"start=90.5", 90500, ""},
      {"live=recorded start=3", 3000, ""},
  };
  for (const SCase& c : cases) {
    SRtmpOptions options;
    std::string url;
    ASSERT_TRUE(Parse(std::string("rtmp://h/live/cam ") + c.options, options, url)) << c.options;
    SRtmpUrl target;
    ASSERT_TRUE(ResolveUrl(url, options, target)) << c.options;
    EXPECT_EQ(PlayStart(options), c.start) << c.options;
    EXPECT_EQ(SubscribeName(options, target), c.subscribe) << c.options;
  }
}

// Each conn option is one argument after the connect object, typed as ffmpeg's rtmp_conn
// items are; objects may nest and hold named members.
TEST(RtmpOptions, ConnBuildsTypedArgumentsInOrder) {
  SRtmpOptions o;
  std::string url;
  ASSERT_TRUE(
      Parse("rtmp://h/a/s conn=S:token\\20123 conn=B:1 conn=N:-2.5e1 conn=Z: conn=O:1 conn=NS:user:bob "
            "conn=NO:inner:1 conn=NB:ok:0 conn=NN:n:3 conn=NZ:nothing: conn=O:0 conn=O:0 conn=S: conn=S:a:b",
            o, url));
  const std::vector<SAmfValue> expected = {
      SAmfValue::MakeString("token 123"),
      Bool(true),
      SAmfValue::MakeNumber(-25),
      Null(),
      Object({{"user", SAmfValue::MakeString("bob")},
              {"inner", Object({{"ok", Bool(false)}, {"n", SAmfValue::MakeNumber(3)}, {"nothing", Null()}})}}),
      SAmfValue::MakeString(""),
      SAmfValue::MakeString("a:b"),
  };
  EXPECT_EQ(Amf(o.connectArgs), Amf(expected));
}

// A refused option names its place (1 = the first after the URL) and, when it is a known
// name, the name; never a value, nor an unknown word (it may be a secret in the wrong place).
TEST(RtmpOptions, RefusesUnknownAndMalformedOptionsByPosition) {
  struct SCase {
    const char* options;
    uint32_t position;
    const char* name;
  } cases[] = {
      {"bogus=1", 1, ""},
      {"live=live conn=S:a swfvfy=1", 3, ""},  // librtmp's, which fetches the SWF: not ours
      {"BARETOKENSECRET4", 1, ""},
      {"token=abc", 1, ""},
      {"app=x S:secret", 2, ""},  // no '=': no name to show
      {"conn=X:1", 1, "conn"},
      {"conn=S", 1, "conn"},
      {"conn=NS:n:v", 1, "conn"},  // a name outside any object
      {"conn=O:0", 1, "conn"},     // closes nothing
      {"conn=B:2", 1, "conn"},
      {"conn=N:0x10", 1, "conn"},
      {"conn=N:nan", 1, "conn"},
      {"conn=N:1e999", 1, "conn"},
      {"conn=SS:x", 1, "conn"},
      {"live=live conn=O:1 conn=NS:a:b", 2, "conn"},  // never closed: the place it opened
      {"pageurl=a\\2", 1, "pageurl"},
      {"pageurl=a\\zz", 1, "pageurl"},
      {"pageurl=a\\", 1, "pageurl"},
      {"live=sometimes", 1, "live"},
      {"playpath=", 1, "playpath"},
      {"subscribe=", 1, "subscribe"},
      {"swfhash=0011", 1, "swfhash"},
      {"swfhash=00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg swfsize=1", 1, "swfhash"},
      {"swfsize=0", 1, "swfsize"},
      {"swfsize=4294967296", 1, "swfsize"},
      {"buffer=1 swfhash=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 2, "swfhash"},
      {"swfsize=10", 1, "swfsize"},
      {"buffer=-1", 1, "buffer"},
      {"buffer=4294967296", 1, "buffer"},
      {"start=-1", 1, "start"},
      {"start=ten", 1, "start"},
      {"stop=0", 1, "stop"},
      {"timeout=0", 1, "timeout"},
      {"timeout=86401", 1, "timeout"},
      {"resume=yes", 1, "resume"},
      {"reconnect=101", 1, "reconnect"},
      {"reconnect=-1", 1, "reconnect"},
      {"reconnectmaxdelay=0", 1, "reconnectmaxdelay"},
      {"reconnectmaxdelay=3601", 1, "reconnectmaxdelay"},
      {"stall=0", 1, "stall"},
      {"stall=86401", 1, "stall"},
      {"stall=2.5", 1, "stall"},
      {"swfverify=ftp://h/p.swf", 1, "swfverify"},
      {"swfverify=http://h/a\\0d\\0aX:1", 1, "swfverify"},  // no line break into the request
      {"swfverify=http://h/p.swf swfhash=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff "
       "swfsize=1",
       1, "swfverify"},
      {"=value", 1, ""},
      {"Conn\\41=S:x", 1, ""},
  };
  for (const SCase& c : cases) {
    SRtmpOptions options;
    std::string url;
    SOptionError error;
    EXPECT_FALSE(ParseUrlOptions(std::string("rtmp://h/app/s ") + c.options, url, options, error)) << c.options;
    EXPECT_EQ(error.position, c.position) << c.options;
    EXPECT_EQ(error.name, c.name) << c.options;
  }
}

TEST(RtmpOptions, AppPlayPathAndTcUrlOverrideTheUrlsGuess) {
  struct SCase {
    const char* text;
    const char* app;
    const char* playPath;
    const char* tcUrl;
  } cases[] = {
      {"rtmp://h/ondemand/folder/file", "ondemand", "folder/file", "rtmp://h/ondemand"},
      {"rtmp://h/a/b/c app=a", "a", "c", "rtmp://h/a"},
      {"rtmp://h:1940/x/y app=vod/inst", "vod/inst", "y", "rtmp://h:1940/vod/inst"},
      {"rtmp://h/vod playpath=mp4:dir/clip.mp4", "vod", "mp4:dir/clip.mp4", "rtmp://h/vod"},
      {"rtmp://h/vod/inst/ playpath=clip.flv", "vod/inst", "clip.flv", "rtmp://h/vod/inst"},
      {"rtmp://u:pw@h/live/s tcurl=rtmp://vhost.example/live", "live", "s", "rtmp://vhost.example/live"},
      {"rtmp://h/live/s app=other tcurl=rtmp://t/x", "other", "s", "rtmp://t/x"},
  };
  for (const SCase& c : cases) {
    SRtmpOptions options;
    std::string url;
    ASSERT_TRUE(Parse(c.text, options, url)) << c.text;
    SRtmpUrl target;
    ASSERT_TRUE(ResolveUrl(url, options, target)) << c.text;
    EXPECT_EQ(target.app, c.app) << c.text;
    EXPECT_EQ(target.playPath, c.playPath) << c.text;
    EXPECT_EQ(target.tcUrl, c.tcUrl) << c.text;
  }
  SRtmpOptions options;
  std::string url;
  SRtmpUrl target;
  ASSERT_TRUE(Parse("rtmp://h/vod", options, url));
  EXPECT_FALSE(ResolveUrl(url, options, target)) << "no stream without playpath=";
}

}  // namespace
}  // namespace zarn
