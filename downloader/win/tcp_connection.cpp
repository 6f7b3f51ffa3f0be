#include "win/tcp_connection.h"

#include <ws2tcpip.h>

#include <mswsock.h>

#include "sys/win.h"

namespace zarn {
namespace {

// ConnectEx is an extension of the socket's provider, found through the socket.
LPFN_CONNECTEX FindConnectEx(SOCKET socket) {
  GUID id = WSAID_CONNECTEX;
  LPFN_CONNECTEX connectEx = nullptr;
  DWORD size = 0;
  if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &connectEx, sizeof connectEx, &size,
                 nullptr, nullptr) != 0) {
    return nullptr;
  }
  return connectEx;
}

// ConnectEx wants a bound socket: any local address of the family, any port.
bool BindAnywhere(SOCKET socket, int family) {
  sockaddr_storage local{};
  local.ss_family = static_cast<ADDRESS_FAMILY>(family);
  const int length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), length) == 0;
}

}  // namespace

CTcpConnection::CTcpConnection(const CStopSignal& stop) : stop_(stop), ioDone_(qvl::sys::CreateManualEvent(false)) {}

void CTcpConnection::Close() { socket_.reset(); }

EIoResult CTcpConnection::Await(bool started, uint32_t timeoutMs, DWORD& moved) {
  moved = 0;
  DWORD woke = WAIT_OBJECT_0;
  if (!started) {
    const int code = ::WSAGetLastError();
    if (code != WSA_IO_PENDING) {
      error_ = code;
      return EIoResult::kError;
    }
    const HANDLE events[] = {ioDone_.get(), stop_.event()};
    woke = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    // The operation must be over before io_ and its buffer are used again.
    if (woke != WAIT_OBJECT_0) ::CancelIoEx(reinterpret_cast<HANDLE>(socket_.get()), &io_);
  }
  DWORD flags = 0;
  if (::WSAGetOverlappedResult(socket_.get(), &io_, &moved, TRUE, &flags)) return EIoResult::kOk;
  const int code = ::WSAGetLastError();
  if (code == WSA_OPERATION_ABORTED && woke == WAIT_OBJECT_0 + 1) return EIoResult::kStopped;
  if (code == WSA_OPERATION_ABORTED && woke == WAIT_TIMEOUT) return EIoResult::kTimeout;
  error_ = code;
  return EIoResult::kError;
}

EIoResult CTcpConnection::ConnectAddress(const sockaddr* address, int length, uint32_t timeoutMs) {
  Close();
  socket_.reset(::WSASocketW(address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket_.valid()) {
    error_ = ::WSAGetLastError();
    return EIoResult::kError;
  }
  // SO_RCVBUF stays the system's: a fixed size switches off the receive window's autotuning,
  // which grows far beyond any fixed choice on a long link.
  BOOL noDelay = TRUE;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  const LPFN_CONNECTEX connectEx = FindConnectEx(socket_.get());
  if (connectEx == nullptr || !BindAnywhere(socket_.get(), address->sa_family)) {
    error_ = ::WSAGetLastError();
    return EIoResult::kError;
  }
  io_ = WSAOVERLAPPED{};
  io_.hEvent = ioDone_.get();
  const bool started = connectEx(socket_.get(), address, length, nullptr, 0, nullptr, &io_) != FALSE;
  DWORD moved = 0;
  const EIoResult result = Await(started, timeoutMs, moved);
  if (result == EIoResult::kTimeout) error_ = WSAETIMEDOUT;
  if (result != EIoResult::kOk) return result;
  // Without this the socket does not know it is connected (shutdown, getpeername).
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
  return EIoResult::kOk;
}

EIoResult CTcpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    error_ = resolved != 0 ? resolved : WSAHOST_NOT_FOUND;
    return EIoResult::kError;
  }
  EIoResult result = EIoResult::kError;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (stop_.raised()) {
      result = EIoResult::kStopped;
      break;
    }
    result = ConnectAddress(entry->ai_addr, static_cast<int>(entry->ai_addrlen), timeoutMs);
    if (result == EIoResult::kOk || result == EIoResult::kStopped) break;
  }
  ::freeaddrinfo(found);
  if (result != EIoResult::kOk && result != EIoResult::kStopped) Close();
  return result;
}

EIoResult CTcpConnection::SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  // A stop ends only a send that has to wait: what fits the socket's buffer still goes out
  // (the goodbye of a stopped session).
  while (size > 0) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      error_ = WSAETIMEDOUT;
      return EIoResult::kTimeout;
    }
    WSABUF part{static_cast<ULONG>(size), reinterpret_cast<char*>(const_cast<uint8_t*>(data))};
    io_ = WSAOVERLAPPED{};
    io_.hEvent = ioDone_.get();
    const bool started = ::WSASend(socket_.get(), &part, 1, nullptr, 0, &io_, nullptr) == 0;
    DWORD sent = 0;
    const EIoResult result = Await(started, static_cast<uint32_t>(deadline - now), sent);
    if (result == EIoResult::kTimeout) error_ = WSAETIMEDOUT;
    if (result != EIoResult::kOk) return result;
    data += sent;
    size -= sent;
  }
  return EIoResult::kOk;
}

EIoResult CTcpConnection::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  received = 0;
  if (stop_.raised()) return EIoResult::kStopped;
  WSABUF into{static_cast<ULONG>(capacity), reinterpret_cast<char*>(buffer)};
  DWORD flags = 0;
  io_ = WSAOVERLAPPED{};
  io_.hEvent = ioDone_.get();
  const bool started = ::WSARecv(socket_.get(), &into, 1, nullptr, &flags, &io_, nullptr) == 0;
  DWORD got = 0;
  const EIoResult result = Await(started, timeoutMs, got);
  if (result != EIoResult::kOk) return result;
  if (got == 0) return EIoResult::kClosed;
  received = got;
  return EIoResult::kOk;
}

}  // namespace zarn
