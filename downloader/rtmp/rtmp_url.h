// The parts of an RTMP URL that the connect and play commands need:
//
//   rtmp://[user[:password]@]host[:port]/app[/instance]/playpath[?query]   (port 1935 when absent)
//   rtmps://...                                   the same inside TLS (port 443 when absent)
//
// app is the first path segment, or the first two when three or more follow and the second
// has no "type:" prefix (the application-instance form). The play path keeps the query;
// a ".flv" ending is dropped (servers add it back) and an MP4-family file name without a
// prefix gets "mp4:". The user information is percent-decoded into its own fields and kept
// out of host and tcUrl, so it is neither resolved nor sent. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct SRtmpUrl {
  std::string host;
  bool secure = false;  // rtmps://
  uint16_t port = 1935;
  std::string app;
  std::string playPath;
  std::string tcUrl;     // rtmp[s]://host[:port]/app, as the connect command carries it
  std::string user;      // from the user information, percent-decoded; empty when none
  std::string password;  // likewise; never part of anything sent as it is
};

// False when the text is not an rtmp:// or rtmps:// URL with a host, an application and a stream.
bool ParseRtmpUrl(const std::string& url, SRtmpUrl& out);

}  // namespace zarn
