// An http:// or https:// URL to fetch (swfverify=, and the Location of its redirects), and
// the GET request for it:
//
//   http[s]://host[:port][/path][?query][#fragment]     port 80 / 443 when absent; no user
//                                                      information; the fragment is dropped
//
//   GET /path?query HTTP/1.1                   through a plain-HTTP proxy (http:// only):
//   Host: host[:port]                          GET http://host:port/path?query HTTP/1.1
//   Connection: close                          [Proxy-Authorization: Basic ...]
//
// The host and the target go into request lines, so they hold only visible ASCII. Portable,
// no I/O.
#pragma once

#include "rtmp/http_proxy.h"

#include <cstdint>
#include <string>

namespace zarn {

struct SHttpUrl {
  bool secure = false;
  std::string host;
  uint16_t port = 80;
  std::string target = "/";  // path and query
};

bool ParseHttpUrl(const std::string& text, SHttpUrl& out);

// Where a redirect's Location leads from base: an absolute http[s]:// URL, or a path from the
// base's root ("/..."). False for anything else.
bool FollowLocation(const SHttpUrl& base, const std::string& location, SHttpUrl& out);

// The request whole; proxy only for an http:// URL through a proxy (absolute URI form).
std::string GetRequest(const SHttpUrl& url, const SHttpProxy* proxy);

}  // namespace zarn
