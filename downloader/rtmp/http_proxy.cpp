#include "rtmp/http_proxy.h"

#include "rtmp/base64.h"
#include "rtmp/rtmp_url.h"

namespace zarn {

bool ParseProxyUrl(const std::string& text, SHttpProxy& out) {
  out = SHttpProxy();
  // An rtmp:// URL's authority rules are the same: borrow its parser with a stand-in path.
  static const char kScheme[] = "http://";
  if (text.compare(0, sizeof kScheme - 1, kScheme) != 0) return false;
  std::string authority = text.substr(sizeof kScheme - 1);
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (authority.empty() || authority.find_first_of("/?#") != std::string::npos) return false;
  SRtmpUrl parsed;
  if (!ParseRtmpUrl("rtmpt://" + authority + "/a/b", parsed)) return false;
  // The host goes into request lines: a name or an address, nothing that could end a line.
  for (char c : parsed.host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '.' && c != '-' && c != '_' && c != ':') return false;
  }
  out.host = parsed.host;
  out.port = parsed.port;
  out.user = parsed.user;
  out.password = parsed.password;
  return true;
}

std::string HostAndPort(const std::string& host, uint16_t port) {
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return name + ":" + std::to_string(port);
}

std::string ProxyAuthorization(const SHttpProxy& proxy) {
  if (proxy.user.empty()) return std::string();
  const std::string login = proxy.user + ":" + proxy.password;
  return "Proxy-Authorization: Basic " + Base64Encode(reinterpret_cast<const uint8_t*>(login.data()), login.size()) +
         "\r\n";
}

std::string ConnectRequest(const SHttpProxy& proxy, const std::string& host, uint16_t port) {
  const std::string target = HostAndPort(host, port);
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + ProxyAuthorization(proxy) + "\r\n";
}

}  // namespace zarn
