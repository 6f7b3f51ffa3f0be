// The parts of an RTMP URL that the connect and play commands need:
//
//   rtmp://[user[:password]@]host[:port]/app[/instance]/playpath[?query]   (port 1935 when absent)
//   rtmps://...                                   the same inside TLS (port 443 when absent)
//   rtmpt://...                                   the same inside HTTP requests (port 80 when absent)
//   rtmpts://...                                  inside HTTP requests inside TLS (port 443 when absent)
//
// app is the first path segment, or the first two when three or more follow and the second
// has no "type:" prefix (the application-instance form nginx serves); "ondemand" is an
// application of its own (ondemand/folder/file plays folder/file). A query belongs to the
// play path (stream?token=t, also with '/' in its values), except where a '/' after it is
// followed by no query text: then it belongs to the application, and the connect's app and
// tcUrl carry it (app?token=t/stream, app/inst?vhost=v/stream, as CDNs hand them out).
// A ".flv" ending is dropped from the play path (servers add it back) and an MP4-family file
// name without a prefix gets "mp4:"; both look at the name, not at its query. The user information is percent-decoded
// into its own fields and kept out of host and tcUrl, so it is neither resolved nor sent. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct SRtmpUrl {
  std::string host;
  bool secure = false;  // rtmps://, rtmpts://
  bool tunnel = false;  // rtmpt://, rtmpts://: RTMP inside HTTP requests
  uint16_t port = 1935;
  std::string app;
  std::string playPath;
  std::string server;    // the scheme and host[:port], as the URL spells them
  std::string tcUrl;     // server/app, as the connect command carries it
  std::string user;      // from the user information, percent-decoded; empty when none
  std::string password;  // likewise; never part of anything sent as it is
};

// False when the text is not an rtmp://, rtmps://, rtmpt:// or rtmpts:// URL with a host, an application and a stream.
// wholePathIsApp: the play path comes from elsewhere, and the whole path names the application.
bool ParseRtmpUrl(const std::string& url, SRtmpUrl& out, bool wholePathIsApp = false);

// rtmpe:// or rtmpte:// (encrypted RTMP, which the downloader does not speak): refused with a
// failure of its own rather than as no RTMP URL at all.
bool IsEncryptedRtmpUrl(const std::string& url);

}  // namespace zarn
