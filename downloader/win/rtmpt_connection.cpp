#include "win/rtmpt_connection.h"

#include "sys/win.h"

#include <cstring>
#include <utility>

namespace zarn {
namespace {

// What an ident, open, idle or close request carries: one zero byte, as players send.
const uint8_t kEmptyBody[1] = {0};
constexpr uint32_t kCloseTimeoutMs = 100;
constexpr size_t kScratchBytes = 256;

ULONGLONG Now() { return ::GetTickCount64(); }

uint32_t Left(ULONGLONG deadline) {
  const ULONGLONG now = Now();
  return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

}  // namespace

CRtmptConnection::CRtmptConnection(const CStopSignal& stop, std::unique_ptr<IByteStream> carrier,
                                   const SHttpProxy* proxy)
    : stop_(stop), carrier_(std::move(carrier)), proxied_(proxy != nullptr), in_(new uint8_t[kReadCapacity]) {
  if (proxy != nullptr) proxy_ = *proxy;
}

CRtmptConnection::~CRtmptConnection() { Close(); }

EIoResult CRtmptConnection::Fail(EIoResult result, int code) {
  error_ = code;
  return result;
}

EIoResult CRtmptConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  host_ = proxied_ ? proxy_.host : host;
  port_ = proxied_ ? proxy_.port : port;
  connectTimeoutMs_ = timeoutMs;
  const std::string server = HostAndPort(host, port);
  if (proxied_) {
    tunnel_.reset(new CRtmptTunnel(server, "http://" + server, ProxyAuthorization(proxy_)));
  } else {
    tunnel_.reset(new CRtmptTunnel(server, std::string()));
  }
  const ULONGLONG deadline = Now() + timeoutMs;
  const EIoResult ident = Exchange(ERtmptCommand::kIdent, Left(deadline));
  if (ident != EIoResult::kOk) return ident;
  return Exchange(ERtmptCommand::kOpen, Left(deadline));
}

EIoResult CRtmptConnection::Exchange(ERtmptCommand command, uint32_t timeoutMs) {
  const ULONGLONG deadline = Now() + timeoutMs;
  const EIoResult sent = Request(command, kEmptyBody, sizeof kEmptyBody, timeoutMs);
  if (sent != EIoResult::kOk) return sent;
  uint8_t scratch[kScratchBytes];
  while (inFlight_) {
    if (stopped()) return EIoResult::kStopped;
    const uint32_t left = Left(deadline);
    if (left == 0) return Fail(EIoResult::kTimeout, WSAETIMEDOUT);
    size_t got = 0;
    const EIoResult read = ReadAnswer(scratch, sizeof scratch, left, got);
    if (read != EIoResult::kOk && read != EIoResult::kTimeout) return read;
    if (answerBodyBytes_ > kMaxExchangeBodyBytes) return Fail(EIoResult::kTunnel, kTunnelMalformed);
  }
  return EIoResult::kOk;
}

EIoResult CRtmptConnection::Request(ERtmptCommand command, const uint8_t* body, size_t size, uint32_t timeoutMs) {
  const std::string head = tunnel_->RequestHead(command, size);
  request_.assign(head.begin(), head.end());
  request_.insert(request_.end(), body, body + size);
  answer_.Reset();
  answerBodyBytes_ = 0;
  inFlight_ = true;
  retried_ = false;
  for (;;) {
    if (!carrierOpen_) {
      const EIoResult connected = carrier_->Connect(host_, port_, connectTimeoutMs_);
      if (connected != EIoResult::kOk) return Fail(connected, carrier_->error());
      carrierOpen_ = true;
      carrierUsed_ = false;
      inStart_ = inEnd_ = 0;
    }
    const EIoResult sent = carrier_->SendAll(request_.data(), request_.size(), timeoutMs);
    if (sent == EIoResult::kOk) return EIoResult::kOk;
    // A kept connection that the server had already given up: once more on a new one.
    const bool broken = sent == EIoResult::kError || sent == EIoResult::kClosed;
    if (!broken || !carrierUsed_ || retried_) return Fail(sent, carrier_->error());
    retried_ = true;
    carrier_->Close();
    carrierOpen_ = false;
  }
}

EIoResult CRtmptConnection::OnAnswerDone() {
  inFlight_ = false;
  request_.clear();
  carrierUsed_ = true;
  if (!answer_.keepAlive()) {
    carrier_->Close();
    carrierOpen_ = false;
    inStart_ = inEnd_ = 0;
  }
  constexpr int kProxyAuthenticationRequired = 407;
  if (proxied_ && answer_.status() == kProxyAuthenticationRequired) return Fail(EIoResult::kProxy, answer_.status());
  const ERtmptAnswer verdict = tunnel_->OnAnswerDone(answer_.status());
  nextPollAt_ = Now() + tunnel_->pollDelayMs();
  switch (verdict) {
    case ERtmptAnswer::kOk:
      return EIoResult::kOk;
    case ERtmptAnswer::kSessionGone:
      return EIoResult::kClosed;
    case ERtmptAnswer::kBadSession:
      return Fail(EIoResult::kTunnel, kTunnelBadSession);
    case ERtmptAnswer::kHttpStatus:
      break;
  }
  return Fail(EIoResult::kTunnel, answer_.status());
}

EIoResult CRtmptConnection::ReadAnswer(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  received = 0;
  const ULONGLONG deadline = Now() + timeoutMs;
  for (;;) {
    // A body that ends with the input leaves the parser done with nothing left to read.
    while (inFlight_ && (inStart_ < inEnd_ || answer_.done()) && received < capacity) {
      size_t used = 0;
      const uint8_t* body = nullptr;
      size_t bodySize = 0;
      const CHttpResponseParser::EStatus status =
          answer_.Parse(in_.get() + inStart_, inEnd_ - inStart_, capacity - received, used, body, bodySize);
      inStart_ += used;
      if (answer_.started()) request_.clear();  // the server took the request: never sent twice
      if (status == CHttpResponseParser::EStatus::kMalformed) return Fail(EIoResult::kTunnel, kTunnelMalformed);
      if (status == CHttpResponseParser::EStatus::kBody) {
        answerBodyBytes_ += bodySize;
        size_t offset = 0;
        tunnel_->OnAnswerBody(body, bodySize, offset);
        std::memcpy(buffer + received, body + offset, bodySize - offset);
        received += bodySize - offset;
      } else if (status == CHttpResponseParser::EStatus::kDone) {
        const EIoResult done = OnAnswerDone();
        if (done != EIoResult::kOk) return done;
      }
    }
    if (received > 0 || !inFlight_) return EIoResult::kOk;
    if (stopped()) return EIoResult::kStopped;
    const uint32_t left = Left(deadline);
    if (left == 0) return EIoResult::kTimeout;
    inStart_ = inEnd_ = 0;
    size_t got = 0;
    const EIoResult read = carrier_->Receive(in_.get(), kReadCapacity, left, got);
    if (read == EIoResult::kOk) {
      inEnd_ = got;
      continue;
    }
    if (read != EIoResult::kClosed) return Fail(read, carrier_->error());
    carrier_->Close();
    carrierOpen_ = false;
    if (!answer_.started() && carrierUsed_ && !retried_ && !request_.empty()) {
      // Closed before any answer: a kept connection the server had ended meanwhile.
      retried_ = true;
      const EIoResult connected = carrier_->Connect(host_, port_, connectTimeoutMs_);
      if (connected != EIoResult::kOk) return Fail(connected, carrier_->error());
      carrierOpen_ = true;
      carrierUsed_ = false;
      const EIoResult sent = carrier_->SendAll(request_.data(), request_.size(), connectTimeoutMs_);
      if (sent != EIoResult::kOk) return Fail(sent, carrier_->error());
      continue;
    }
    if (answer_.OnConnectionClosed() == CHttpResponseParser::EStatus::kDone) return OnAnswerDone();
    inFlight_ = false;
    // Cut inside an answer: the link broke. Closed before one began: the server ended.
    return answer_.started() ? Fail(EIoResult::kError, WSAECONNRESET) : Fail(EIoResult::kClosed, 0);
  }
}

EIoResult CRtmptConnection::SendAll(const uint8_t* data, size_t size, uint32_t /*timeoutMs*/) {
  if (size > kMaxQueuedBytes - out_.size()) return Fail(EIoResult::kError, WSAENOBUFS);
  out_.insert(out_.end(), data, data + size);
  return EIoResult::kOk;
}

EIoResult CRtmptConnection::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  received = 0;
  if (tunnel_ == nullptr || !tunnel_->open()) return Fail(EIoResult::kClosed, 0);
  const ULONGLONG deadline = Now() + timeoutMs;
  for (;;) {
    if (stopped()) return EIoResult::kStopped;
    if (inFlight_) {
      size_t got = 0;
      const EIoResult read = ReadAnswer(buffer, capacity, Left(deadline), got);
      received = got;
      if (read != EIoResult::kOk || got > 0) return read;
      continue;  // the answer ended without RTMP bytes: send or poll again
    }
    if (!out_.empty()) {
      std::vector<uint8_t> body;
      body.swap(out_);
      const EIoResult sent = Request(ERtmptCommand::kSend, body.data(), body.size(), connectTimeoutMs_);
      if (sent != EIoResult::kOk) return sent;
      continue;
    }
    const ULONGLONG now = Now();
    if (now >= nextPollAt_) {
      const EIoResult sent = Request(ERtmptCommand::kIdle, kEmptyBody, sizeof kEmptyBody, connectTimeoutMs_);
      if (sent != EIoResult::kOk) return sent;
      continue;
    }
    if (now >= deadline) return EIoResult::kTimeout;
    ULONGLONG wait = nextPollAt_ - now;
    if (wait > deadline - now) wait = deadline - now;
    ::WaitForSingleObject(stop_.event(), static_cast<DWORD>(wait));
  }
}

void CRtmptConnection::Close() {
  // A courtesy to the server, not waited for: it forgets the session either way.
  if (carrierOpen_ && !inFlight_ && tunnel_ != nullptr && tunnel_->open()) {
    const std::string head = tunnel_->RequestHead(ERtmptCommand::kClose, sizeof kEmptyBody);
    std::vector<uint8_t> request(head.begin(), head.end());
    request.push_back(0);
    carrier_->SendAll(request.data(), request.size(), kCloseTimeoutMs);
  }
  carrier_->Close();
  carrierOpen_ = false;
  inFlight_ = false;
  out_.clear();
}

}  // namespace zarn
