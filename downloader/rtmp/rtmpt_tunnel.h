// The RTMPT exchange: RTMP carried in HTTP POST requests, one at a time on one connection.
//
//   client                                              server
//   POST /fcs/ident2        body 0x00          ->
//                                              <-  any answer (most servers: 404); not read
//   POST /open/1            body 0x00          ->
//                                              <-  200, body: the session id, then "\n"
//   POST /send/<id>/<n>     body: RTMP bytes   ->
//                                              <-  200, body: interval byte, RTMP bytes
//   POST /idle/<id>/<n>     body 0x00          ->  (nothing to send: a poll)
//                                              <-  200, body: interval byte, RTMP bytes (maybe none)
//   POST /close/<id>/<n>    body 0x00          ->
//
// n counts the requests of the session from 1. The first byte of each answer is the server's
// polling interval; how a player should scale it is not published, and a server may say 0, so
// the polls follow a schedule of our own: none after an answer that carried data (a recorded
// stream flows at the link's speed), kFirstIdleMs after an empty one, doubling to kMaxIdleMs
// (a live stream's next message is rarely further away). A 404 once the session is open is
// the server's end of the RTMP connection (servers forget a closed session).
//
// The session id comes from the server and goes into every request line: it must be 1 to
// kMaxSessionIdBytes letters, digits, '-', '_' or '.', never a path or header of its own.
// Portable, no I/O. Download thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

enum class ERtmptCommand { kIdent, kOpen, kSend, kIdle, kClose };

enum class ERtmptAnswer {
  kOk,
  kSessionGone,  // 404 for an open session
  kHttpStatus,   // another status than 200 (the ident answer is never judged)
  kBadSession,   // an open answer whose id is empty, too long or holds other characters
};

class CRtmptTunnel {
 public:
  static constexpr size_t kMaxSessionIdBytes = 64;
  static constexpr uint32_t kFirstIdleMs = 10;
  static constexpr uint32_t kMaxIdleMs = 200;

  // host: the Host header's value. target: put before the path ("http://host:port" when the
  // request goes to an HTTP proxy), empty for a request straight to the server. headers: more
  // header lines, each ending in CRLF (the proxy's authorization).
  CRtmptTunnel(std::string host, std::string target, std::string headers = std::string());

  // The head of a request of this command (the caller sends the body after it): bodySize bytes.
  std::string RequestHead(ERtmptCommand command, size_t bodySize);
  // A piece of the current answer's body; offset: where RTMP bytes start in it (size when none).
  void OnAnswerBody(const uint8_t* data, size_t size, size_t& offset);
  // The current answer is complete with this HTTP status.
  ERtmptAnswer OnAnswerDone(int status);

  // Milliseconds from the end of the last answer to the next poll.
  uint32_t pollDelayMs() const { return pollDelayMs_; }
  bool open() const { return !session_.empty(); }
  const std::string& session() const { return session_; }
  uint8_t lastInterval() const { return interval_; }

  static bool IsValidSessionId(const std::string& id);

 private:
  std::string host_;
  std::string target_;
  std::string headers_;
  std::string session_;
  std::string pendingId_;  // the open answer's body so far (at most kMaxSessionIdBytes + 2)
  bool idTooLong_ = false;
  ERtmptCommand command_ = ERtmptCommand::kIdent;
  uint32_t sequence_ = 0;
  bool intervalTaken_ = false;  // the current answer's first byte was read
  bool answerHadData_ = false;
  uint8_t interval_ = 0;
  uint32_t pollDelayMs_ = 0;
};

}  // namespace zarn
