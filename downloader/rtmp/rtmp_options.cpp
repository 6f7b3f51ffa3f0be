#include "rtmp/rtmp_options.h"

#include "rtmp/http_url.h"

#include <cstdlib>
#include <utility>

namespace zarn {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowercase(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// \hh becomes its byte; any other '\' makes the value malformed.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// A decimal number as people write one: [-]digits[.digits][e[+-]digits]; no hex, no inf, no nan.
bool ParseNumber(const std::string& text, double& value) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  if (i != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  return value - value == 0;  // finite: an exponent may still overflow
}

bool ParseWhole(const std::string& text, uint64_t maximum, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > maximum) return false;
  value = static_cast<uint32_t>(result);
  return true;
}

// Seconds, fractions allowed, as whole milliseconds.
bool ParseSecondsAsMs(const std::string& text, uint32_t& ms) {
  double seconds = 0;
  if (!ParseNumber(text, seconds) || seconds < 0 || seconds > 4294967.0) return false;
  ms = static_cast<uint32_t>(seconds * 1000 + 0.5);
  return true;
}

bool ParseHash(const std::string& text, std::array<uint8_t, 32>& hash) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    hash[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

SAmfValue Kind(EAmfKind kind) {
  SAmfValue value;
  value.kind = kind;
  return value;
}

// The conn arguments as they come, one option at a time; objects stay open on a stack
// until their O:0.
class CConnectArgs {
 public:
  explicit CConnectArgs(std::vector<SAmfValue>& out) : out_(out) {}

  // position: the option's place, kept for an object that is never closed.
  bool Add(const std::string& text, uint32_t position) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string type = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    std::string name;
    const bool named = type.size() == 2 && type[0] == 'N';
    if (named) {
      const size_t nameEnd = rest.find(':');
      if (nameEnd == std::string::npos || open_.empty()) return false;  // names live inside objects
      name = rest.substr(0, nameEnd);
      rest = rest.substr(nameEnd + 1);
    } else if (type.size() != 1) {
      return false;
    }
    const char kind = named ? type[1] : type[0];
    if (kind == 'O') {
      if (rest == "1") {
        if (open_.size() >= kMaxConnectDepth) return false;
        open_.push_back({std::move(name), Kind(EAmfKind::Object), position});
        return true;
      }
      if (rest != "0" || named || open_.empty()) return false;
      SOpenObject done = std::move(open_.back());
      open_.pop_back();
      Place(std::move(done.name), std::move(done.value));
      return true;
    }
    SAmfValue value;
    if (kind == 'B') {
      if (rest != "0" && rest != "1") return false;
      value = Kind(EAmfKind::Boolean);
      value.boolean = rest == "1";
    } else if (kind == 'N') {
      double number = 0;
      if (!ParseNumber(rest, number)) return false;
      value = SAmfValue::MakeNumber(number);
    } else if (kind == 'S') {
      value = SAmfValue::MakeString(rest);
    } else if (kind == 'Z') {
      value = Kind(EAmfKind::Null);
    } else {
      return false;
    }
    Place(std::move(name), std::move(value));
    return true;
  }

  // Where the outermost object that is still open began; 0 when every object is closed.
  uint32_t unclosedAt() const { return open_.empty() ? 0 : open_.front().position; }

 private:
  struct SOpenObject {
    std::string name;
    SAmfValue value;
    uint32_t position;
  };

  void Place(std::string name, SAmfValue value) {
    if (open_.empty()) {
      out_.push_back(std::move(value));
    } else {
      open_.back().value.properties.emplace_back(std::move(name), std::move(value));
    }
  }

  std::vector<SAmfValue>& out_;
  std::vector<SOpenObject> open_;
};

constexpr const char* kOptionNames[] = {"app",
                                        "playpath",
                                        "tcurl",
                                        "pageurl",
                                        "swfurl",
                                        "flashver",
                                        "conn",
                                        "live",
                                        "subscribe",
                                        "swfhash",
                                        "swfsize",
                                        "buffer",
                                        "start",
                                        "stop",
                                        "timeout",
                                        "resume",
                                        "proxy",
                                        "reconnect",
                                        "reconnectmaxdelay",
                                        "stall",
                                        "swfverify"};

// A whole number within [low, high] into target.
bool ParseBounded(const std::string& value, uint32_t low, uint32_t high, std::optional<uint32_t>& target) {
  uint32_t number = 0;
  if (!ParseWhole(value, high, number) || number < low) return false;
  target = number;
  return true;
}

bool ApplyOption(const std::string& name, const std::string& value, uint32_t position, SRtmpOptions& options,
                 CConnectArgs& conn) {
  if (name == "app") {
    options.app = value;
  } else if (name == "playpath") {
    if (value.empty()) return false;
    options.playPath = value;
  } else if (name == "tcurl") {
    options.tcUrl = value;
  } else if (name == "pageurl") {
    options.pageUrl = value;
  } else if (name == "swfurl") {
    options.swfUrl = value;
  } else if (name == "flashver") {
    options.flashVer = value;
  } else if (name == "conn") {
    return conn.Add(value, position);
  } else if (name == "live") {
    const std::string mode = Lowercase(value);
    if (mode == "any" || mode == "0") {
      options.live = ELiveMode::kAny;
    } else if (mode == "live" || mode == "1") {
      options.live = ELiveMode::kLive;
    } else if (mode == "recorded") {
      options.live = ELiveMode::kRecorded;
    } else {
      return false;
    }
  } else if (name == "subscribe") {
    if (value.empty()) return false;
    options.subscribe = value;
  } else if (name == "swfhash") {
    std::array<uint8_t, 32> hash{};
    if (!ParseHash(value, hash)) return false;
    options.swfHash = hash;
  } else if (name == "swfverify") {
    SHttpUrl player;
    if (!ParseHttpUrl(value, player)) return false;
    options.swfVerify = value;
  } else if (name == "swfsize") {
    return ParseWhole(value, 0xFFFFFFFFull, options.swfSize) && options.swfSize != 0;
  } else if (name == "buffer") {
    uint32_t ms = 0;
    if (!ParseWhole(value, 0xFFFFFFFFull, ms)) return false;
    options.bufferMs = ms;
  } else if (name == "start") {
    uint32_t ms = 0;
    if (!ParseSecondsAsMs(value, ms)) return false;
    options.startMs = ms;
  } else if (name == "stop") {
    uint32_t ms = 0;
    if (!ParseSecondsAsMs(value, ms) || ms == 0) return false;
    options.stopMs = ms;
  } else if (name == "resume") {
    if (value != "0" && value != "1") return false;
    options.resume = value == "1";
  } else if (name == "proxy") {
    SHttpProxy proxy;
    if (!ParseProxyUrl(value, proxy)) return false;
    options.proxy = proxy;
  } else if (name == "timeout") {
    uint32_t seconds = 0;
    if (!ParseWhole(value, 86400, seconds) || seconds == 0) return false;
    options.timeoutSeconds = seconds;
  } else if (name == "reconnect") {
    return ParseBounded(value, 0, kMaxReconnectOption, options.reconnectAttempts);
  } else if (name == "reconnectmaxdelay") {
    return ParseBounded(value, 1, 3600, options.reconnectMaxDelaySeconds);
  } else if (name == "stall") {
    return ParseBounded(value, 1, 86400, options.stallSeconds);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseUrlOptions(const std::string& text, std::string& url, SRtmpOptions& options, SOptionError& error) {
  options = SRtmpOptions();
  error = SOptionError();
  url.clear();
  CConnectArgs conn(options.connectArgs);
  uint32_t position = 0;
  uint32_t hashAt = 0, sizeAt = 0, verifyAt = 0;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size()) break;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string word = text.substr(at, end - at);
    at = end;
    if (position == 0) {
      url = word;
      position = 1;
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = Lowercase(word.substr(0, equals));
    std::string value;
    error.position = position;
    error.name = IsOptionName(name) ? name : std::string();
    if (equals == std::string::npos || !Unescape(word.substr(equals + 1), value) ||
        !ApplyOption(name, value, position, options, conn)) {
      return false;
    }
    if (name == "swfhash") hashAt = position;
    if (name == "swfsize") sizeAt = position;
    if (name == "swfverify") verifyAt = position;
    ++position;
  }
  if (conn.unclosedAt() != 0) {
    error.position = conn.unclosedAt();
    error.name = "conn";
    return false;
  }
  if ((hashAt == 0) != (sizeAt == 0)) {
    error.position = hashAt == 0 ? sizeAt : hashAt;
    error.name = hashAt == 0 ? "swfsize" : "swfhash";
    return false;
  }
  // The hash comes either from the player file or from the host, not from both.
  if (verifyAt != 0 && hashAt != 0) {
    error.position = verifyAt;
    error.name = "swfverify";
    return false;
  }
  error = SOptionError();
  return true;
}

bool IsOptionName(const std::string& name) {
  for (const char* known : kOptionNames) {
    if (name == known) return true;
  }
  return false;
}

bool ResolveUrl(const std::string& url, const SRtmpOptions& options, SRtmpUrl& out) {
  if (!ParseRtmpUrl(url, out, options.playPath.has_value())) return false;
  if (options.app) {
    out.app = *options.app;
    out.tcUrl = out.server + "/" + out.app;
  }
  if (options.playPath) out.playPath = *options.playPath;
  if (options.tcUrl) out.tcUrl = *options.tcUrl;
  return true;
}

double PlayStart(const SRtmpOptions& options) {
  if (options.startMs) return *options.startMs;
  switch (options.live) {
    case ELiveMode::kLive:
      return -1;
    case ELiveMode::kRecorded:
      return 0;
    case ELiveMode::kAny:
      break;
  }
  return -2;
}

std::string SubscribeName(const SRtmpOptions& options, const SRtmpUrl& url) {
  if (options.subscribe) return *options.subscribe;
  return options.live == ELiveMode::kLive ? url.playPath : std::string();
}

}  // namespace zarn
