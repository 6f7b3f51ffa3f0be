// RTMP inside HTTP (rtmpt://, rtmpts://): the byte stream the session reads from, carried by
// CRtmptTunnel's requests over another byte stream (TCP, or TLS for rtmpts://).
//
//   SendAll: the bytes wait in out_ (at most kMaxQueuedBytes) for the next request
//   Receive: an answer under way -> its RTMP bytes into the caller's buffer
//            none, bytes to send  -> POST /send with all of them
//            none, nothing to send -> POST /idle once the tunnel's poll delay is over,
//                                    else wait for it on the stop event
//
// One request at a time; an answer is read in kReadCapacity pieces and its body goes straight
// to the caller, so no answer is ever held whole, however long it is (or never ends). A server
// that closes the connection after an answer gets a new one for the next request; one that
// closes a kept connection before answering gets the request once more on a new connection.
// Receive returns within about its timeout plus, when a new connection must be made, that
// connection's timeout. Download thread only (the stop signal is raised by the command thread).
#pragma once

#include "base/outcome.h"
#include "rtmp/http_proxy.h"
#include "rtmp/http_response.h"
#include "rtmp/rtmpt_tunnel.h"
#include "win/byte_stream.h"

#include "link/stop_signal.h"
#include <memory>
#include <string>
#include <vector>

namespace zarn {

class CRtmptConnection final : public IByteStream {
 public:
  static constexpr size_t kReadCapacity = 256 << 10;
  static constexpr size_t kMaxQueuedBytes = 4 << 20;
  // The ident and open answers are read whole and dropped (a 404 page) or kept (the id): longer
  // ones are no tunnel's.
  static constexpr size_t kMaxExchangeBodyBytes = 64 << 10;
  // error() after kTunnel: ETunnelDetail, or the HTTP status of a refused request (100 to 599).

  // carrier: the connection requests travel on (not yet connected); owned from here on.
  // proxy: an HTTP proxy that the carrier connects to and that gets the requests as absolute
  // URIs (null: none, or one the carrier has already gone through with CONNECT).
  CRtmptConnection(const CStopSignal& stop, std::unique_ptr<IByteStream> carrier, const SHttpProxy* proxy = nullptr);
  ~CRtmptConnection() override;
  CRtmptConnection(const CRtmptConnection&) = delete;
  CRtmptConnection& operator=(const CRtmptConnection&) = delete;

  // Connects the carrier and opens the session (ident, open), all within timeoutMs.
  EIoResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  EIoResult SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) override;
  EIoResult Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) override;
  void Close() override;
  int error() const override { return error_; }

 private:
  // Sends a request of this command with body (a fresh carrier connection when the last one ended).
  EIoResult Request(ERtmptCommand command, const uint8_t* body, size_t size, uint32_t timeoutMs);
  // Reads the answer under way, its RTMP bytes into [buffer, buffer + capacity).
  EIoResult ReadAnswer(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received);
  // Reads a whole answer whose body is not RTMP (ident, open).
  EIoResult Exchange(ERtmptCommand command, uint32_t timeoutMs);
  EIoResult OnAnswerDone();
  EIoResult Fail(EIoResult result, int code);
  bool stopped() const { return stop_.raised(); }

  const CStopSignal& stop_;
  std::unique_ptr<IByteStream> carrier_;
  std::unique_ptr<CRtmptTunnel> tunnel_;
  CHttpResponseParser answer_;
  std::string host_;  // where the carrier connects: the server, or the proxy
  uint16_t port_ = 0;
  bool proxied_ = false;
  SHttpProxy proxy_;
  uint32_t connectTimeoutMs_ = 0;
  bool carrierOpen_ = false;
  bool carrierUsed_ = false;       // the carrier has answered a request before this one
  bool inFlight_ = false;          // a request is out and its answer not yet read whole
  bool retried_ = false;           // the request in flight was sent again once already
  std::vector<uint8_t> request_;   // the request in flight, until its answer starts
  std::vector<uint8_t> out_;       // RTMP bytes waiting for the next request
  std::unique_ptr<uint8_t[]> in_;  // bytes from the carrier: [inStart_, inEnd_) not parsed
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
  uint64_t answerBodyBytes_ = 0;       // body bytes of the answer under way
  unsigned long long nextPollAt_ = 0;  // tick count of the next idle poll
  int error_ = 0;
};

}  // namespace zarn
