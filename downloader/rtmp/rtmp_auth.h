// Answers a server's request for a user name and password, from the URL's user information,
// for the two schemes Flash-era servers use. Each step is a new connection with a query
// appended to the connect command's app and tcUrl:
//
//   client                                                server
//   connect(app)                               ->         <- _error Rejected
//                                                            "[ code=403 need auth; authmod=adobe ]"
//   connect(app?authmod=adobe&user=U)          ->         <- _error Rejected "... [ authmod=adobe ] :
//                                                            ?reason=needauth&user=U&salt=S&challenge=C&opaque=O"
//   connect(app?authmod=adobe&user=U&challenge=K&response=R&opaque=O)
//                                              ->         <- _result Success, or
//                                                            _error "?reason=authfailed"
//
//   adobe: R = base64(md5(base64(md5(U S P)) O K)), C in place of O when there is no opaque
//   llnw:  the challenge is "?reason=needauth&user=U&nonce=N"; the answer is
//          ?authmod=llnw&user=U&nonce=N&cnonce=K&nc=00000001&response=R with
//          R = md5hex(md5hex(U:live:P) ":" N ":00000001:" K ":auth:" md5hex(publish:/app))
//
// K is our random challenge (cnonce). The password is used for the digests only: it never
// appears in a query, and the user name only percent-encoded. Portable; one per session,
// used on its thread.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

enum class EAuthVerdict {
  kNotAsked,      // a rejection that is not about authentication
  kConnectAgain,  // connect again with query()
  kFailed,        // the server turned the credentials down
  kUnsupported    // the server asks for a scheme we do not speak
};

class CRtmpAuth {
 public:
  static constexpr int kMaxConnects = 3;  // the plain one, the one naming the user, the answer

  // app is the connect command's application without any query; seed makes the challenge.
  CRtmpAuth(std::string user, std::string password, std::string app, uint32_t seed);

  bool hasCredentials() const { return !user_.empty(); }
  // Reads the description of a rejected connect and decides what comes next.
  EAuthVerdict OnRejected(const std::string& description);
  // What the next connect appends to app and tcUrl; empty until the server has asked.
  const std::string& query() const { return query_; }
  // target with query() appended: joined with '&' when target carries a query of its own
  // already (rtmp://host/app?token=t/stream puts the token in app and tcUrl).
  static std::string WithQuery(const std::string& target, const std::string& query);
  // The application without its query, as the digests name it.
  static std::string WithoutQuery(const std::string& app) { return app.substr(0, app.find('?')); }

 private:
  enum class EStep { kNone, kUserNamed, kAnswered };

  std::string AdobeAnswer(const std::string& description) const;
  std::string LlnwAnswer(const std::string& description) const;

  std::string user_;
  std::string password_;
  std::string app_;
  std::string challenge_;  // ours, eight hex digits
  EStep step_ = EStep::kNone;
  std::string query_;
};

// The value of key in a "key=value&key=value" text (after '?', or anywhere in a
// description); empty when absent. Values end at '&', blank or ']'.
std::string QueryValue(const std::string& text, const std::string& key);

}  // namespace zarn
