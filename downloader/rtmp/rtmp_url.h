// The parts of an RTMP URL that the connect and play commands need:
//
//   rtmp://host[:port]/app[/instance]/playpath[?query]     (port 1935 when absent)
//
// app is the first path segment, or the first two when three or more follow and the second
// has no "type:" prefix (the application-instance form). The play path keeps the query;
// a ".flv" ending is dropped (servers add it back) and an MP4-family file name without a
// prefix gets "mp4:". All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct SRtmpUrl {
  std::string host;
  uint16_t port = 1935;
  std::string app;
  std::string playPath;
  std::string tcUrl;  // rtmp://host[:port]/app, as the connect command carries it
};

// False when the text is not an rtmp:// URL with a host, an application and a stream.
bool ParseRtmpUrl(const std::string& url, SRtmpUrl& out);

}  // namespace zarn
