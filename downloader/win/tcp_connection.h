// A TCP connection to the RTMP server whose every wait is bounded and gives way to a stop
// request within kSliceMs: connect, send and receive wait in select() slices and look at
// the stop flag between slices. The socket's receive buffer is left to the system, whose
// autotuning follows the link (a fixed size caps the TCP window). Download thread only (the
// stop flag is set by the command thread).
#pragma once

#include "sys/unique_socket.h"
#include "win/byte_stream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

class CTcpConnection final : public IByteStream {
 public:
  static constexpr int kSliceMs = 50;

  explicit CTcpConnection(const std::atomic<bool>& stop) : stop_(stop) {}
  ~CTcpConnection() override = default;
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  // Resolves and connects; on failure error() holds the socket error (WSA code).
  EIoResult Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  EIoResult SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) override;
  EIoResult Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) override;
  void Close() override;

  int error() const override { return error_; }

 private:
  // Waits for readability (or writability) up to timeoutMs, in slices; kOk when ready.
  EIoResult WaitReady(bool forWrite, uint32_t timeoutMs);
  EIoResult ConnectAddress(const sockaddr* address, int length, uint32_t timeoutMs);

  const std::atomic<bool>& stop_;
  qvl::sys::UniqueSocket socket_;
  int error_ = 0;
};

}  // namespace zarn
