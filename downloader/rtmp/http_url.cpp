#include "rtmp/http_url.h"

#include "rtmp/rtmp_url.h"

namespace zarn {
namespace {

bool IsVisible(const std::string& text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

bool ParseHttpUrl(const std::string& text, SHttpUrl& out) {
  out = SHttpUrl();
  static const char kPlain[] = "http://";
  static const char kSecure[] = "https://";
  size_t at = 0;
  if (text.compare(0, sizeof kPlain - 1, kPlain) == 0) {
    at = sizeof kPlain - 1;
  } else if (text.compare(0, sizeof kSecure - 1, kSecure) == 0) {
    at = sizeof kSecure - 1;
    out.secure = true;
  } else {
    return false;
  }
  std::string rest = text.substr(at);
  rest = rest.substr(0, rest.find('#'));
  const size_t pathAt = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, pathAt);
  if (pathAt != std::string::npos) out.target = rest.substr(pathAt);
  if (out.target[0] == '?') out.target = "/" + out.target;
  if (authority.empty() || authority.find('@') != std::string::npos || !IsVisible(out.target)) return false;
  // An rtmp URL's authority rules are the same; its default ports are HTTP's.
  SRtmpUrl parsed;
  if (!ParseRtmpUrl((out.secure ? "rtmpts://" : "rtmpt://") + authority + "/a/b", parsed)) return false;
  if (!IsVisible(parsed.host)) return false;
  out.host = parsed.host;
  out.port = parsed.port;
  return true;
}

bool FollowLocation(const SHttpUrl& base, const std::string& location, SHttpUrl& out) {
  if (location.size() > 1 && location[0] == '/' && location[1] != '/') {
    if (!IsVisible(location)) return false;
    out = base;
    out.target = location.substr(0, location.find('#'));
    return true;
  }
  return ParseHttpUrl(location, out);
}

std::string GetRequest(const SHttpUrl& url, const SHttpProxy* proxy) {
  const bool defaultPort = url.port == (url.secure ? 443 : 80);
  std::string host = HostAndPort(url.host, url.port);
  if (defaultPort) host.erase(host.rfind(':'));
  std::string request = "GET ";
  if (proxy != nullptr) request += "http://" + HostAndPort(url.host, url.port);
  request += url.target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (proxy != nullptr) request += ProxyAuthorization(*proxy);
  return request + "\r\n";
}

}  // namespace zarn
