#include "rtmp/rtmp_auth.h"

#include "rtmp/base64.h"
#include "rtmp/md5.h"

#include <cctype>
#include <cstdio>

namespace zarn {
namespace {

bool IsValueEnd(char c) { return c == '&' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters, digits and "-._~" stay; every other byte becomes %XX.
std::string PercentEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 15];
    }
  }
  return encoded;
}

std::string Base64Md5(const std::string& text) {
  const Md5Digest digest = Md5Of(text);
  return Base64Encode(digest.data(), digest.size());
}

}  // namespace

std::string QueryValue(const std::string& text, const std::string& key) {
  const std::string wanted = key + "=";
  size_t at = 0;
  while ((at = text.find(wanted, at)) != std::string::npos) {
    const bool starts = at == 0 || text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ' ' ||
                        text[at - 1] == ';' || text[at - 1] == '[';
    if (starts) {
      size_t end = at + wanted.size();
      while (end < text.size() && !IsValueEnd(text[end])) ++end;
      return text.substr(at + wanted.size(), end - at - wanted.size());
    }
    at += wanted.size();
  }
  return std::string();
}

CRtmpAuth::CRtmpAuth(std::string user, std::string password, std::string app, uint32_t seed)
    : user_(std::move(user)), password_(std::move(password)), app_(std::move(app)) {
  char challenge[9];
  std::snprintf(challenge, sizeof challenge, "%08x", static_cast<unsigned>(seed));
  challenge_ = challenge;
}

EAuthVerdict CRtmpAuth::OnRejected(const std::string& description) {
  const std::string scheme = QueryValue(description, "authmod");
  if (scheme.empty()) return EAuthVerdict::kNotAsked;
  if (scheme != "adobe" && scheme != "llnw") return EAuthVerdict::kUnsupported;
  const std::string reason = QueryValue(description, "reason");
  if (reason.empty()) {
    // "need auth": name the user and the scheme; any later plain request is a refusal.
    if (step_ != EStep::kNone) return EAuthVerdict::kFailed;
    step_ = EStep::kUserNamed;
    query_ = "?authmod=" + scheme + "&user=" + PercentEncode(user_);
    return EAuthVerdict::kConnectAgain;
  }
  if (reason != "needauth" || step_ == EStep::kAnswered) return EAuthVerdict::kFailed;
  const std::string answer = scheme == "adobe" ? AdobeAnswer(description) : LlnwAnswer(description);
  if (answer.empty()) return EAuthVerdict::kFailed;  // a challenge without its values
  step_ = EStep::kAnswered;
  query_ = answer;
  return EAuthVerdict::kConnectAgain;
}

std::string CRtmpAuth::AdobeAnswer(const std::string& description) const {
  const std::string salt = QueryValue(description, "salt");
  const std::string challenge = QueryValue(description, "challenge");
  const std::string opaque = QueryValue(description, "opaque");
  if (salt.empty() || (challenge.empty() && opaque.empty())) return std::string();
  const std::string secret = Base64Md5(user_ + salt + password_);
  const std::string response = Base64Md5(secret + (opaque.empty() ? challenge : opaque) + challenge_);
  std::string query =
      "?authmod=adobe&user=" + PercentEncode(user_) + "&challenge=" + challenge_ + "&response=" + response;
  if (!opaque.empty()) query += "&opaque=" + opaque;
  return query;
}

std::string CRtmpAuth::LlnwAnswer(const std::string& description) const {
  static const char kRealm[] = "live";
  static const char kMethod[] = "publish";
  static const char kQop[] = "auth";
  static const char kCount[] = "00000001";
  const std::string nonce = QueryValue(description, "nonce");
  if (nonce.empty()) return std::string();
  // The digest names the application with its instance, the default one when it has none.
  std::string path = "/" + app_;
  if (app_.find('/') == std::string::npos) path += "/_definst_";
  const std::string ha1 = Md5Hex(user_ + ":" + kRealm + ":" + password_);
  const std::string ha2 = Md5Hex(std::string(kMethod) + ":" + path);
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + kCount + ":" + challenge_ + ":" + kQop + ":" + ha2);
  return "?authmod=llnw&user=" + PercentEncode(user_) + "&nonce=" + nonce + "&cnonce=" + challenge_ + "&nc=" + kCount +
         "&response=" + response;
}

std::string CRtmpAuth::WithQuery(const std::string& target, const std::string& query) {
  if (query.empty() || target.find('?') == std::string::npos) return target + query;
  return target + '&' + query.substr(1);
}

}  // namespace zarn
