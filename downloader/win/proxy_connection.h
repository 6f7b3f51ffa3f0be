// A TCP connection to the server through an HTTP proxy's CONNECT (rtmp://, rtmps:// and
// rtmpts:// with proxy=): Connect goes to the proxy, asks for host:port and reads the proxy's
// answer head (bounded by CHttpResponseParser); a 2xx makes the rest of the connection the
// server's, anything else fails with kProxy and the status. Bytes the proxy let through after
// its answer are handed out first. Download thread only (the stop signal is raised by the
// command thread).
#pragma once

#include "rtmp/http_proxy.h"
#include "win/byte_stream.h"
#include "win/tcp_connection.h"

#include <vector>

namespace zarn {

class CProxyConnection final : public IByteStream {
 public:
  // error() after kProxy: the proxy's HTTP status, or kProxyMalformed (no HTTP answer).
  enum EProxyDetail : int { kProxyMalformed = 1 };

  CProxyConnection(const CStopSignal& stop, const SHttpProxy& proxy) : tcp_(stop), proxy_(proxy) {}
  CProxyConnection(const CProxyConnection&) = delete;
  CProxyConnection& operator=(const CProxyConnection&) = delete;

  // host and port: the server's, which the proxy connects to.
  EIoResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  EIoResult SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) override;
  EIoResult Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) override;
  void Close() override;
  int error() const override { return error_; }

 private:
  EIoResult Fail(EIoResult result, int code) {
    error_ = code;
    return result;
  }

  CTcpConnection tcp_;
  SHttpProxy proxy_;
  std::vector<uint8_t> early_;  // the server's bytes that came with the proxy's answer
  int error_ = 0;
};

}  // namespace zarn
