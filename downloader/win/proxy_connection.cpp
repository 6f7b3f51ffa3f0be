#include "win/proxy_connection.h"

#include "rtmp/http_response.h"

#include "sys/win.h"

#include <cstring>

namespace zarn {

EIoResult CProxyConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  early_.clear();
  const EIoResult connected = tcp_.Connect(proxy_.host, proxy_.port, timeoutMs);
  if (connected != EIoResult::kOk) return Fail(connected, tcp_.error());
  const std::string request = ConnectRequest(proxy_, host, port);
  const EIoResult sent = tcp_.SendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size(), timeoutMs);
  if (sent != EIoResult::kOk) return Fail(sent, tcp_.error());
  // A CONNECT answer's head ends it: a 2xx has no body, and another is not read further.
  CHttpResponseParser answer;
  answer.Reset(true);
  uint8_t buffer[4096];
  while (!answer.done()) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return Fail(EIoResult::kTimeout, WSAETIMEDOUT);
    size_t got = 0;
    const EIoResult read = tcp_.Receive(buffer, sizeof buffer, static_cast<uint32_t>(deadline - now), got);
    if (read == EIoResult::kClosed)
      return Fail(EIoResult::kProxy, answer.headerDone() ? answer.status() : kProxyMalformed);
    if (read == EIoResult::kTimeout) continue;
    if (read != EIoResult::kOk) return Fail(read, tcp_.error());
    size_t used = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    const CHttpResponseParser::EStatus status = answer.Parse(buffer, got, 0, used, body, bodySize);
    if (status == CHttpResponseParser::EStatus::kMalformed) return Fail(EIoResult::kProxy, kProxyMalformed);
    if (answer.done()) early_.assign(buffer + used, buffer + got);
  }
  if (answer.status() < 200 || answer.status() > 299) return Fail(EIoResult::kProxy, answer.status());
  return EIoResult::kOk;
}

EIoResult CProxyConnection::SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) {
  const EIoResult sent = tcp_.SendAll(data, size, timeoutMs);
  if (sent != EIoResult::kOk) error_ = tcp_.error();
  return sent;
}

EIoResult CProxyConnection::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  if (!early_.empty()) {
    received = early_.size() < capacity ? early_.size() : capacity;
    std::memcpy(buffer, early_.data(), received);
    early_.erase(early_.begin(), early_.begin() + static_cast<std::ptrdiff_t>(received));
    return EIoResult::kOk;
  }
  const EIoResult read = tcp_.Receive(buffer, capacity, timeoutMs, received);
  if (read != EIoResult::kOk) error_ = tcp_.error();
  return read;
}

void CProxyConnection::Close() {
  tcp_.Close();
  early_.clear();
}

}  // namespace zarn
