#include "rtmp/rtmp_url.h"

#include <cctype>
#include <vector>

namespace zarn {
namespace {

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  }
  return true;
}

// Empty segments are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty
// segment. Join therefore restores the same slashes.
std::vector<std::string> SplitSegments(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

std::string Join(const std::vector<std::string>& segments, size_t from) {
  std::string joined;
  for (size_t i = from; i < segments.size(); ++i) {
    if (i > from) joined += '/';
    joined += segments[i];
  }
  return joined;
}

// Servers name files without ".flv" and MP4-family files with an "mp4:" prefix.
std::string NormalisePlayPath(std::string path) {
  // A colon means the name already carries a type prefix, so "mp4:clip.mp4" stays as it is while
  // "clip.mp4" becomes "mp4:clip.mp4". The ".flv" ending is removed either way.
  const bool hasPrefix = path.find(':') != std::string::npos;
  if (EndsWithNoCase(path, ".flv")) {
    path.resize(path.size() - 4);
  } else if (!hasPrefix) {
    for (const char* ending : {".mp4", ".f4v", ".mov", ".m4v", ".m4a", ".3gp"}) {
      if (EndsWithNoCase(path, ending)) return "mp4:" + path;
    }
  }
  return path;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a '%' without two hex digits after it stays as it is.
std::string PercentDecode(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits just used. Decoded bytes are not scanned again, so "%2541" yields
      // "%41".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Splits "user[:password]@" off the authority; returns the host and port part.
std::string TakeUserInfo(const std::string& authority, SRtmpUrl& out) {
  // The last '@' separates, so an unescaped one in the credentials stays with them.
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return authority;
  const std::string userInfo = authority.substr(0, at);
  const size_t colon = userInfo.find(':');
  // Splitting comes before decoding, so an escaped colon does not separate: "a%3Ab:c" gives user
  // "a:b" and password "c".
  out.user = PercentDecode(userInfo.substr(0, colon));
  if (colon != std::string::npos) out.password = PercentDecode(userInfo.substr(colon + 1));
  return authority.substr(at + 1);
}

// Leaves out.port alone when no port is written, which keeps the default the caller has set.
bool ParseHostPort(const std::string& authority, SRtmpUrl& out) {
  const size_t colon = authority.rfind(':');
  const bool bracketed = !authority.empty() && authority[0] == '[';
  const size_t close = authority.find(']');
  // Colons inside brackets belong to an IPv6 address. "[::1]:1935" has its last colon after the
  // ']', so a port follows; "[::1]" has none and the host becomes "::1".
  const bool hasPort = colon != std::string::npos && (!bracketed || (close != std::string::npos && colon > close));
  out.host = hasPort ? authority.substr(0, colon) : authority;
  if (bracketed && out.host.size() >= 2 && out.host.back() == ']') out.host = out.host.substr(1, out.host.size() - 2);
  if (out.host.empty()) return false;
  if (!hasPort) return true;
  const std::string digits = authority.substr(colon + 1);
  // Five digits at most keep the sum small; 65536 to 99999 are then refused by the range check.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) return false;
  out.port = static_cast<uint16_t>(port);
  return true;
}

// The play path and its query: ".flv" and "mp4:" apply to the name, not to the query.
bool TakePlayPath(const std::string& text, SRtmpUrl& out) {
  const size_t mark = text.find('?');
  const std::string name = text.substr(0, mark);
  if (name.empty()) return false;
  out.playPath = NormalisePlayPath(name) + (mark == std::string::npos ? std::string() : text.substr(mark));
  return true;
}

// Where the query of an application ends: the first '/' after its '?' that is followed by
// no query text (neither '=' nor '&' up to the next '?'), as in app?token=t/stream or
// app/inst?vhost=v/stream. npos when the query runs to the end (it is the play path's).
size_t ApplicationQueryEnd(const std::string& path) {
  const size_t mark = path.find('?');
  if (mark == std::string::npos) return std::string::npos;
  // In app?token=a/b=/stream the first slash is followed by "b=/stream", which contains '=', so it
  // counts as query text; the second is followed by "stream" and is returned.
  for (size_t slash = path.find('/', mark); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const size_t next = path.find('?', slash + 1);
    const std::string after = path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    if (!after.empty() && after.find_first_of("=&") == std::string::npos) return slash;
  }
  return std::string::npos;
}

// app[/instance]/playpath: see the header for which segments make the application.
bool SplitPath(const std::string& path, SRtmpUrl& out) {
  const size_t queryEnd = ApplicationQueryEnd(path);
  if (queryEnd != std::string::npos) {
    out.app = path.substr(0, queryEnd);
    if (out.app.empty() || out.app[0] == '?' || out.app[0] == '/') return false;
    return TakePlayPath(path.substr(queryEnd + 1), out);
  }
  const size_t mark = path.find('?');
  const std::vector<std::string> segments = SplitSegments(path.substr(0, mark));
  if (segments.size() < 2 || segments[0].empty()) return false;
  size_t playFrom = 1;
  const bool onDemand = segments[0] == "ondemand";
  // "live/cam" gives app "live". "app/inst/dir/clip.mp4" gives app "app/inst" and play path
  // "mp4:dir/clip.mp4". A colon in the second segment, or "ondemand" as the first, makes
  // everything after the first segment the play path.
  if (segments.size() >= 3 && segments[1].find(':') == std::string::npos && !onDemand) playFrom = 2;
  out.app =
      Join(std::vector<std::string>(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(playFrom)), 0);
  const std::string query = mark == std::string::npos ? std::string() : path.substr(mark);
  return TakePlayPath(Join(segments, playFrom) + query, out);
}

}  // namespace

bool ParseRtmpUrl(const std::string& url, SRtmpUrl& out, bool wholePathIsApp) {
  out = SRtmpUrl();
  struct SScheme {
    const char* prefix;
    bool secure;
    bool tunnel;
    uint16_t port;
  };
  static const SScheme kSchemes[] = {{"rtmp://", false, false, 1935},
                                     {"rtmps://", true, false, 443},
                                     {"rtmpt://", false, true, 80},
                                     {"rtmpts://", true, true, 443}};
  const SScheme* found = nullptr;
  for (const SScheme& scheme : kSchemes) {
    if (StartsWithNoCase(url, scheme.prefix)) found = &scheme;
  }
  if (found == nullptr) return false;
  out.secure = found->secure;
  out.tunnel = found->tunnel;
  out.port = found->port;
  const std::string scheme = found->prefix;
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  const std::string authority = TakeUserInfo(rest.substr(0, slash), out);
  if (!ParseHostPort(authority, out)) return false;

  out.server = scheme + authority;
  const std::string path = rest.substr(slash + 1);
  if (wholePathIsApp) {
    out.app = path;
    while (!out.app.empty() && out.app.back() == '/') out.app.pop_back();
    if (out.app.empty() || out.app[0] == '/' || out.app[0] == '?') return false;
  } else if (!SplitPath(path, out)) {
    return false;
  }
  out.tcUrl = out.server + "/" + out.app;
  return true;
}

bool IsEncryptedRtmpUrl(const std::string& url) {
  return StartsWithNoCase(url, "rtmpe://") || StartsWithNoCase(url, "rtmpte://");
}

}  // namespace zarn
