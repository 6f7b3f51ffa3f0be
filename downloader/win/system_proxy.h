// The current user's Windows proxy setting, for a download without proxy=: WinHTTP's view of it
// (WinHttpGetIEProxyConfigForCurrentUser). A manual proxy and its bypass list are used as
// ChooseSettingProxy reads them; an automatic configuration script only when the setting
// names one and WinHttpGetProxyForUrl resolves it for the connection's URL (else the manual
// proxy, if any). Automatic detection (WPAD) is not attempted. Download thread only.
#pragma once

#include "rtmp/http_proxy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zarn {

// The proxy a connection to host:port takes, or none for a direct one. plainHttp: the
// connection sends plain HTTP requests (rtmpt://, an http:// player file); secure: the
// URL is https:// or inside TLS (the script is asked about https://host:port/).
std::optional<SHttpProxy> SystemProxyFor(const std::string& host, uint16_t port, bool plainHttp, bool secure);

}  // namespace zarn
