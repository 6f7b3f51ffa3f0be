// The user's Windows proxy setting, as WinHTTP hands it over, chosen for one connection:
//
//   proxy:   "host:port"                          every scheme
//            "http=host:port;https=host:port"     per scheme (others, socks= too, are not used);
//                                                 an entry may carry "http://"
//   bypass:  "<local>;*.example.com;10.0.*"       ';' or white space between entries; "<local>":
//                                                 a host name without a dot; '*' any run of
//                                                 characters; compared without regard to case
//
// Plain HTTP requests (rtmpt://, an http:// player file) take the http= entry, CONNECT
// (rtmp://, rtmps://, rtmpts://, an https:// player file) the https= entry, as a browser's
// HTTPS does, else the http= entry. Portable, no I/O, no state.
#pragma once

#include "rtmp/http_proxy.h"

#include <string>

namespace zarn {

// False when the connection to host goes direct: no entry for it, the host is bypassed, or
// the entry is no host:port.
bool ChooseSettingProxy(const std::string& proxyList, const std::string& bypassList, const std::string& host,
                        bool plainHttp, SHttpProxy& out);

// Whether host matches one of the bypass list's entries.
bool IsBypassed(const std::string& bypassList, const std::string& host);

}  // namespace zarn
