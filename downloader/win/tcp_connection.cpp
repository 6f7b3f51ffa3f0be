/*
 * Runs a non-blocking socket: connect, send and recv are tried at once, and when they would block,
 * WaitReady waits in short select slices that look at the stop flag. Connect resolves the host and
 * tries its addresses in turn through ConnectAddress until one answers; SendAll and Receive then
 * work on the socket it left open. Results come back as EIoResult, with the socket code kept in
 * error_ for kError.
 */
#include "win/tcp_connection.h"

#include <ws2tcpip.h>

#include "sys/win.h"

namespace zarn {

void CTcpConnection::Close() { socket_.reset(); }

EIoResult CTcpConnection::WaitReady(bool forWrite, uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    // Looked at before the deadline, so a stop wins over a timeout. A timeout of 0 returns
    // kTimeout without calling select.
    if (stop_.load(std::memory_order_relaxed)) return EIoResult::kStopped;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return EIoResult::kTimeout;
    const ULONGLONG left = deadline - now;
    // With 120 ms left the slices are 50, 50 and about 20 ms, so the last one does not run past
    // the deadline.
    const long slice = static_cast<long>(left < kSliceMs ? left : kSliceMs);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket_.get(), &ready);
    FD_SET(socket_.get(), &failed);
    timeval wait{0, slice * 1000};
    // Winsock ignores the first argument. It reports a failed non-blocking connect in the except
    // set, not the write set, hence the third set.
    const int count = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
    if (count == SOCKET_ERROR) {
      error_ = ::WSAGetLastError();
      return EIoResult::kError;
    }
    if (FD_ISSET(socket_.get(), &failed)) {
      int code = 0;
      int size = sizeof code;
      ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
      // The pending error may read as 0; a nonzero code is stored all the same, so that kError
      // comes with a reason.
      error_ = code != 0 ? code : WSAECONNRESET;
      return EIoResult::kError;
    }
    if (count > 0) return EIoResult::kOk;
  }
}

EIoResult CTcpConnection::ConnectAddress(const sockaddr* address, int length, uint32_t timeoutMs) {
  // Drops the socket of the address tried before.
  Close();
  socket_.reset(::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP));
  if (!socket_.valid()) {
    error_ = ::WSAGetLastError();
    return EIoResult::kError;
  }
  // SO_RCVBUF stays the system's: a fixed size switches off the receive window's autotuning,
  // which grows far beyond any fixed choice on a long link.
  BOOL noDelay = TRUE;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  // From here on calls return WSAEWOULDBLOCK instead of blocking, which keeps the waiting in
  // WaitReady, where a stop is noticed.
  u_long nonBlocking = 1;
  ::ioctlsocket(socket_.get(), FIONBIO, &nonBlocking);
  if (::connect(socket_.get(), address, length) == 0) return EIoResult::kOk;
  const int code = ::WSAGetLastError();
  if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) {
    error_ = code;
    return EIoResult::kError;
  }
  const EIoResult ready = WaitReady(true, timeoutMs);
  // WaitReady leaves error_ alone on a timeout, so the code is set here for the caller to report.
  if (ready == EIoResult::kTimeout) error_ = WSAETIMEDOUT;
  if (ready != EIoResult::kOk) return ready;
  // Writable means the attempt has ended; SO_ERROR tells whether it succeeded.
  int result = 0;
  int size = sizeof result;
  ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size);
  if (result != 0) {
    error_ = result;
    return EIoResult::kError;
  }
  return EIoResult::kOk;
}

EIoResult CTcpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  addrinfo hints{};
  // Takes both IPv4 and IPv6 addresses, in the order the resolver returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    // On Windows getaddrinfo returns a WSA code itself, so it can go into error_ like any socket
    // error.
    error_ = resolved != 0 ? resolved : WSAHOST_NOT_FOUND;
    return EIoResult::kError;
  }
  EIoResult result = EIoResult::kError;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Each address gets the full timeoutMs. When all fail, the result and error_ are those of the
    // last one.
    result = ConnectAddress(entry->ai_addr, static_cast<int>(entry->ai_addrlen), timeoutMs);
    // A stop ends the search as success does; other failures move on to the next address.
    if (result == EIoResult::kOk || result == EIoResult::kStopped) break;
  }
  ::freeaddrinfo(found);
  if (result != EIoResult::kOk && result != EIoResult::kStopped) Close();
  return result;
}

EIoResult CTcpConnection::SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (size > 0) {
    // send may take only part of the data. The loop goes on with the rest and waits only once the
    // socket's buffer is full.
    const int sent = ::send(socket_.get(), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      error_ = code;
      return EIoResult::kError;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      error_ = WSAETIMEDOUT;
      return EIoResult::kTimeout;
    }
    const EIoResult ready = WaitReady(true, static_cast<uint32_t>(deadline - now));
    if (ready != EIoResult::kOk) return ready;
  }
  return EIoResult::kOk;
}

EIoResult CTcpConnection::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  received = 0;
  if (stop_.load(std::memory_order_relaxed)) return EIoResult::kStopped;
  for (;;) {
    // Read before waiting: when data is already there, no select is needed.
    const int got = ::recv(socket_.get(), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (got > 0) {
      received = static_cast<size_t>(got);
      return EIoResult::kOk;
    }
    // Zero bytes from recv means the server closed its side in order, which is not an error.
    if (got == 0) return EIoResult::kClosed;
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      error_ = code;
      return EIoResult::kError;
    }
    const EIoResult ready = WaitReady(false, timeoutMs);
    if (ready != EIoResult::kOk) return ready;
    // If the announced data turns out not to be there, the next WaitReady returns kTimeout at
    // once, or kStopped, instead of starting a second full wait.
    timeoutMs = 0;  // data is announced: read it without waiting again
  }
}

}  // namespace zarn
