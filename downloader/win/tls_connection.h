// TLS over a TCP connection, through Windows' own SChannel (the SSPI of secur32.dll, which
// zarn.exe loads only when an rtmps:// download starts):
//
//   client                                        server
//   TCP connect
//   ClientHello (SNI: the URL's host)      ->
//                          <- ServerHello, Certificate, ..., Finished
//   ... Finished                           ->     (InitializeSecurityContext, until SEC_E_OK)
//   the server's certificate: chain and host name (CTlsTrust), always
//   records: EncryptMessage / DecryptMessage; a Receive decrypts every whole record that the
//            socket has (without waiting once it has some plain bytes), up to the caller's capacity
//                          <- a handshake message mid-stream (HelloRequest, a TLS 1.3 session
//                             ticket): SEC_I_RENEGOTIATE; InitializeSecurityContext gets the
//                             bytes after it (SECBUFFER_EXTRA, maybe none) before anything more is
//                             read, then the handshake loop runs on the same context and the
//                             certificate is checked again
//                          <- close_notify: SEC_I_CONTEXT_EXPIRED (Wine: SEC_E_OK and no data
//                             from an alert record), reported as kClosed
//   Close(): close_notify (SCHANNEL_SHUTDOWN), then the socket closes
//
// A connection that ends inside a record is broken (kError, WSAECONNRESET), one that ends
// between records is closed. Every loop looks at the stop flag and its deadline on each turn,
// so records that decrypt to nothing cannot hold a Receive or a handshake past its time.
// Memory is bounded: one receive buffer of kReceiveCapacity bytes, one record's worth for
// sending. A handshake whose flight does not fit, or that SChannel refuses with
// SEC_E_INTERNAL_ERROR after more than kReceiveCapacity bytes, is kTlsTooLarge. Download
// thread only.
#pragma once

#include "sys/unique_crypt.h"
#include "win/byte_stream.h"
#include "win/tcp_connection.h"
#include "win/tls_trust.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn {

class CTlsConnection final : public IByteStream {
 public:
  // error() after kTlsHandshake: these, else the SSPI status or the socket error.
  enum EHandshakeDetail : int { kHandshakeTimedOut = 1, kHandshakeClosed = 3 };
  static constexpr size_t kReceiveCapacity = 128 << 10;
  static constexpr uint32_t kRenegotiateTimeoutMs = 15000;
  static constexpr uint32_t kCloseNotifyTimeoutMs = 100;

  // trust outlives the connection. carrier: what the TLS records travel on (a CProxyConnection
  // through a proxy); a plain TCP connection when none is given.
  CTlsConnection(const CStopSignal& stop, const CTlsTrust& trust, std::unique_ptr<IByteStream> carrier = nullptr);
  ~CTlsConnection() override;
  CTlsConnection(const CTlsConnection&) = delete;
  CTlsConnection& operator=(const CTlsConnection&) = delete;

  // TCP connect, TLS handshake and the certificate check, each bounded by timeoutMs.
  EIoResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  EIoResult SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) override;
  EIoResult Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) override;
  void Close() override;
  int error() const override { return error_; }

 private:
  // Runs InitializeSecurityContext until SEC_E_OK. Each step first takes what is buffered (none
  // for a new context; after SEC_I_RENEGOTIATE the bytes that followed the request).
  EIoResult Handshake(uint32_t timeoutMs);
  // One InitializeSecurityContext step over the buffered input; sends what it produces.
  SECURITY_STATUS HandshakeStep(bool first, uint32_t sendTimeoutMs, EIoResult& sent);
  EIoResult VerifyServer();
  EIoResult Renegotiate();
  // Reads from the socket into the free end of the receive buffer.
  EIoResult ReadMore(uint32_t timeoutMs);
  // Decrypts the record at the front of the buffered input (plainSize_ must be 0).
  EIoResult DecryptRecord(bool& needMore);
  size_t TakePlain(uint8_t* buffer, size_t capacity);
  // received > 0: hands those out now and keeps result for the next call.
  EIoResult Deliver(size_t received, EIoResult result);
  EIoResult Fail(EIoResult result, int code);
  EIoResult HandshakeFailure(EIoResult io);
  size_t buffered() const { return end_ - start_; }
  bool stopped() const { return stop_.raised(); }

  const CStopSignal& stop_;
  std::unique_ptr<IByteStream> tcp_;
  const CTlsTrust& trust_;
  const SecurityFunctionTableW* sspi_;  // secur32, loaded by the first TLS connection
  qvl::sys::UniqueCredentials credentials_;
  qvl::sys::UniqueSecurityContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::wstring host_;
  std::vector<uint8_t> in_;  // bytes from the socket: [start_, end_) not yet decrypted
  size_t start_ = 0;
  size_t end_ = 0;
  const uint8_t* plain_ = nullptr;  // decrypted bytes inside in_, before start_, not yet handed out
  size_t plainSize_ = 0;
  uint64_t readTotal_ = 0;               // bytes read from the socket, for the size of a handshake flight
  std::vector<uint8_t> record_;          // one outgoing record: header, data, trailer
  bool open_ = false;                    // the handshake is done and no close_notify came
  bool renegotiate_ = false;             // DecryptMessage asked for a handshake: run it before the next record
  EIoResult deferred_ = EIoResult::kOk;  // an end met after plain bytes: reported once they are out
  int error_ = 0;
};

}  // namespace zarn
