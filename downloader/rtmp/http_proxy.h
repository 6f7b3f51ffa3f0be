// An HTTP proxy the downloader goes through, as the host names it after the URL:
//
//   proxy=http://[user:password@]host[:port]      (port 80 when absent; user information
//                                                  percent-decoded, used for Basic only)
//
//   rtmp://, rtmps://, rtmpts://                   rtmpt://
//   CONNECT host:port HTTP/1.1           ->        POST http://host:port/open/1 HTTP/1.1 ->
//   Host: host:port                                Host: host:port
//   [Proxy-Authorization: Basic ...]               [Proxy-Authorization: Basic ...]
//                                <- 2xx: the connection is the server's from here on
//                                <- 407 (the proxy wants a login we do not have, or in
//                                   another scheme than Basic), 403, 5xx...: a failure
//
// The password never leaves this struct except inside that header. Portable, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct SHttpProxy {
  std::string host;
  uint16_t port = 80;
  std::string user;
  std::string password;
};

// False when text is no http:// URL with a host (and nothing after the authority but a '/').
bool ParseProxyUrl(const std::string& text, SHttpProxy& out);

// "host:port" with an IPv6 address in brackets: a request target and Host header.
std::string HostAndPort(const std::string& host, uint16_t port);

// "Proxy-Authorization: Basic ...\r\n" when the proxy has a user, else empty.
std::string ProxyAuthorization(const SHttpProxy& proxy);

// The CONNECT request for host:port, whole.
std::string ConnectRequest(const SHttpProxy& proxy, const std::string& host, uint16_t port);

}  // namespace zarn
