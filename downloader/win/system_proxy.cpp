#include "win/system_proxy.h"

#include "rtmp/proxy_setting.h"

#include "sys/path.h"
#include "sys/win.h"

#include <winhttp.h>

namespace zarn {
namespace {

constexpr int kScriptTimeoutMs = 5000;  // each step of fetching the configuration script

// Takes a WinHTTP string: its text, and the string freed.
std::string TakeString(LPWSTR& text) {
  if (text == nullptr) return std::string();
  const std::string taken = qvl::sys::WideToUtf8(text);
  ::GlobalFree(text);
  text = nullptr;
  return taken;
}

// What the script says for url; false when it cannot be had (then the manual setting holds).
bool AskScript(const std::wstring& scriptUrl, const std::wstring& url, std::string& proxyList,
               std::string& bypassList) {
  HINTERNET session =
      ::WinHttpOpen(L"zarn", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return false;
  ::WinHttpSetTimeouts(session, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  WINHTTP_PROXY_INFO info{};
  const bool answered = ::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info) != FALSE;
  if (answered) {
    const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const std::string proxy = TakeString(info.lpszProxy);
    const std::string bypass = TakeString(info.lpszProxyBypass);
    proxyList = named ? proxy : std::string();
    bypassList = named ? bypass : std::string();
  }
  ::WinHttpCloseHandle(session);
  return answered;
}

}  // namespace

std::optional<SHttpProxy> SystemProxyFor(const std::string& host, uint16_t port, bool plainHttp, bool secure) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  std::string proxyList = TakeString(config.lpszProxy);
  std::string bypassList = TakeString(config.lpszProxyBypass);
  const std::string scriptUrl = TakeString(config.lpszAutoConfigUrl);
  if (!scriptUrl.empty()) {
    const std::string url = (secure ? "https://" : "http://") + HostAndPort(host, port) + "/";
    AskScript(qvl::sys::Utf8ToWide(scriptUrl), qvl::sys::Utf8ToWide(url), proxyList, bypassList);
  }
  SHttpProxy proxy;
  if (!ChooseSettingProxy(proxyList, bypassList, host, plainHttp, proxy)) return std::nullopt;
  return proxy;
}

}  // namespace zarn
