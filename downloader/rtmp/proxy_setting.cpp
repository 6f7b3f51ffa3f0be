#include "rtmp/proxy_setting.h"

#include <cctype>
#include <vector>

namespace zarn {
namespace {

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> entries;
  std::string entry;
  for (char c : list) {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

// '*' matches any run; iterative, so a pattern of many stars costs at most pattern x text steps.
bool Matches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool IsBypassed(const std::string& bypassList, const std::string& host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& entry : Split(bypassList)) {
    if (entry == "<local>" ? lower.find('.') == std::string::npos && lower.find(':') == std::string::npos
                           : Matches(entry, lower)) {
      return true;
    }
  }
  return false;
}

bool ChooseSettingProxy(const std::string& proxyList, const std::string& bypassList, const std::string& host,
                        bool plainHttp, SHttpProxy& out) {
  out = SHttpProxy();
  std::string every, http, https;
  for (const std::string& entry : Split(proxyList)) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (every.empty()) every = entry;
    } else if (entry.compare(0, equals, "http") == 0) {
      if (http.empty()) http = entry.substr(equals + 1);
    } else if (entry.compare(0, equals, "https") == 0) {
      if (https.empty()) https = entry.substr(equals + 1);
    }
  }
  std::string chosen = !every.empty() ? every : plainHttp ? http : !https.empty() ? https : http;
  if (chosen.empty() || IsBypassed(bypassList, host)) return false;
  if (chosen.compare(0, 7, "http://") != 0) chosen = "http://" + chosen;
  // A login never comes from the setting: Windows keeps proxy credentials elsewhere.
  return ParseProxyUrl(chosen, out) && out.user.empty();
}

}  // namespace zarn
