// A TCP connection to the RTMP server whose every wait is bounded and gives way to a stop
// request at once. Connect, send and receive are each one overlapped operation (ConnectEx,
// WSASend, WSARecv) waited for together with the stop event, up to the caller's deadline;
// a wait that ends first cancels the operation and waits for the cancel, so that nothing is in
// flight when a call returns. There is no readiness polling (select): under Wine a receive that
// finds data costs two server requests and one that waits three or more, against about four for
// recv, WSAEWOULDBLOCK, select, recv; and Wine 8's server can fail an assertion in its poll
// code under load. The socket's receive buffer is left to the system,
// whose autotuning follows the link (a fixed size caps the TCP window).
// Download thread only (the stop signal is raised by the command thread).
#pragma once

#include "link/stop_signal.h"
#include "sys/unique_handle.h"
#include "sys/unique_socket.h"
#include "win/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

class CTcpConnection final : public IByteStream {
 public:
  // stop outlives the connection.
  explicit CTcpConnection(const CStopSignal& stop);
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
  EIoResult ConnectAddress(const sockaddr* address, int length, uint32_t timeoutMs);
  // Ends the operation just started on io_ (started: it completed at once); moved: its bytes.
  // kOk when it completed, also when it completed while being cancelled; kTimeout or kStopped
  // when the deadline or the stop came first; kError with error_ for a failed operation.
  EIoResult Await(bool started, uint32_t timeoutMs, DWORD& moved);

  const CStopSignal& stop_;
  qvl::sys::UniqueSocket socket_;
  qvl::sys::UniqueHandle ioDone_;  // io_'s event, reset by every start, set at completion
  WSAOVERLAPPED io_{};             // the one operation in flight, only inside a call
  int error_ = 0;
};

}  // namespace zarn
