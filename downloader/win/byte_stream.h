// The byte stream under an RTMP session: a plain TCP connection or TLS over one. The loop
// that drives the player holds one of these and does not care which it is. Every wait is
// bounded by its timeout and gives way to the stop signal the stream was made with.
// Download thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

// kTlsHandshake, kTlsCertificate, kTlsRecord and kTlsTooLarge come from TLS streams only; error()
// then holds the handshake detail, the certificate's chain/policy status, the SSPI status of a
// record that does not decrypt, or 0 (a handshake message larger than the receive buffer).
enum class EIoResult {
  kOk,
  kTimeout,
  kClosed,
  kStopped,
  kError,
  kTlsHandshake,
  kTlsCertificate,
  kTlsRecord,
  kTlsTooLarge,
  kTunnel,  // rtmpt:// and rtmpts:// only: the HTTP tunnel failed, error() holds its detail
  kProxy,   // through an HTTP proxy only: the proxy refused, error() holds its status or detail
};

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Resolves, connects and (for TLS) negotiates; on kError error() holds the socket error.
  virtual EIoResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) = 0;
  virtual EIoResult SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) = 0;
  // Waits up to timeoutMs for data and hands out all that is there (at most capacity bytes).
  // Returns within about timeoutMs whatever the server sends, and gives way to the stop signal.
  virtual EIoResult Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) = 0;
  // Reads exactly size bytes within timeoutMs in all.
  EIoResult ReceiveExactly(uint8_t* buffer, size_t size, uint32_t timeoutMs);
  virtual void Close() = 0;
  virtual int error() const = 0;
};

}  // namespace zarn
