#include "win/tls_connection.h"

#include <algorithm>
#include <cstring>

namespace zarn {
namespace {

constexpr uint8_t kAlertRecord = 21;  // the TLS record content type of alerts
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_USE_SUPPLIED_CREDS;

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

uint32_t MsUntil(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

}  // namespace

CTlsConnection::CTlsConnection(const CStopSignal& stop, const CTlsTrust& trust, std::unique_ptr<IByteStream> carrier)
    : stop_(stop),
      tcp_(carrier ? std::move(carrier) : std::unique_ptr<IByteStream>(new CTcpConnection(stop))),
      trust_(trust),
      sspi_(qvl::sys::Sspi()),
      in_(kReceiveCapacity) {}

CTlsConnection::~CTlsConnection() { Close(); }

EIoResult CTlsConnection::Fail(EIoResult result, int code) {
  error_ = code;
  return result;
}

// A socket result met during a handshake, as a handshake failure (stop stays a stop).
EIoResult CTlsConnection::HandshakeFailure(EIoResult io) {
  switch (io) {
    case EIoResult::kTimeout:
      return Fail(EIoResult::kTlsHandshake, kHandshakeTimedOut);
    case EIoResult::kClosed:
      return Fail(EIoResult::kTlsHandshake, kHandshakeClosed);
    case EIoResult::kError:
      return Fail(EIoResult::kTlsHandshake, tcp_->error());
    default:
      return io;
  }
}

EIoResult CTlsConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  Close();
  error_ = 0;
  start_ = end_ = 0;
  plainSize_ = 0;
  renegotiate_ = false;
  deferred_ = EIoResult::kOk;
  if (sspi_ == nullptr) return Fail(EIoResult::kTlsHandshake, SEC_E_SECPKG_NOT_FOUND);
  const EIoResult connected = tcp_->Connect(host, port, timeoutMs);
  if (connected != EIoResult::kOk) return Fail(connected, tcp_->error());

  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // The certificate is judged by CTlsTrust, which also knows the configured extra CA.
  settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry{};
  const SECURITY_STATUS acquired =
      sspi_->AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &settings, nullptr, nullptr, credentials_.put(), &expiry);
  if (acquired != SEC_E_OK) return Fail(EIoResult::kTlsHandshake, acquired);

  host_ = WideFromUtf8(host);
  const EIoResult shaken = Handshake(timeoutMs);
  if (shaken != EIoResult::kOk) return shaken;
  return VerifyServer();
}

SECURITY_STATUS CTlsConnection::HandshakeStep(bool first, uint32_t sendTimeoutMs, EIoResult& sent) {
  SecBuffer input[2] = {{static_cast<ULONG>(buffered()), SECBUFFER_TOKEN, in_.data() + start_},
                        {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
  SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
  CredHandle credentials = credentials_.get();
  ULONG attributes = 0;
  SECURITY_STATUS status;
  if (first) {
    status = sspi_->InitializeSecurityContextW(&credentials, nullptr, &host_[0], kContextFlags, 0, 0, nullptr, 0,
                                               context_.put(), &outputDesc, &attributes, nullptr);
  } else {
    // The context we own goes in and takes whatever handle SSPI writes back.
    CtxtHandle context = context_.release();
    status = sspi_->InitializeSecurityContextW(&credentials, &context, &host_[0], kContextFlags, 0, 0, &inputDesc, 0,
                                               &context, &outputDesc, &attributes, nullptr);
    context_.reset(context);
  }
  qvl::sys::UniqueContextBuffer token(output[0].pvBuffer);
  sent = EIoResult::kOk;
  // Nothing was consumed: the first needs more bytes, the second the same input again
  // (the server asked for a client certificate, and we go on without one).
  if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS) return status;
  // A failure may come with an alert for the server (ISC_REQ_EXTENDED_ERROR).
  if (token && output[0].cbBuffer > 0) {
    sent = tcp_->SendAll(static_cast<const uint8_t*>(token.get()), output[0].cbBuffer, sendTimeoutMs);
  }
  if (!first) start_ = input[1].BufferType == SECBUFFER_EXTRA ? end_ - input[1].cbBuffer : end_;
  return status;
}

EIoResult CTlsConnection::Handshake(uint32_t timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  bool first = !context_.valid();
  bool needMore = false;
  const uint64_t readAtStart = readTotal_;
  for (;;) {
    if (stopped()) return EIoResult::kStopped;
    // A server that trickles bytes would otherwise keep the loop going past its time.
    if (::GetTickCount64() >= deadline) return HandshakeFailure(EIoResult::kTimeout);
    if (needMore) {
      const EIoResult read = ReadMore(MsUntil(deadline));
      if (read == EIoResult::kError && error_ == WSAEMSGSIZE) return Fail(EIoResult::kTlsTooLarge, 0);
      if (read != EIoResult::kOk) return HandshakeFailure(read);
    }
    EIoResult sent = EIoResult::kOk;
    const SECURITY_STATUS status = HandshakeStep(first, MsUntil(deadline), sent);
    first = false;
    if (sent != EIoResult::kOk) return HandshakeFailure(sent);
    switch (status) {
      case SEC_E_OK: {
        CtxtHandle context = context_.get();
        if (sspi_->QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
          return Fail(EIoResult::kTlsHandshake, SEC_E_INTERNAL_ERROR);
        }
        record_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
        open_ = true;
        return EIoResult::kOk;
      }
      case SEC_E_INCOMPLETE_MESSAGE:
        needMore = true;
        break;
      case SEC_I_CONTINUE_NEEDED:
        needMore = buffered() == 0;
        break;
      // SChannel says no more than this when the server's flight is too large for it (Wine's
      // GnuTLS refuses a certificate message of some hundred KB); past our own buffer's size
      // that is the likely cause, and the one a host can act on.
      case SEC_E_INTERNAL_ERROR:
        if (readTotal_ - readAtStart > kReceiveCapacity) return Fail(EIoResult::kTlsTooLarge, 0);
        return Fail(EIoResult::kTlsHandshake, status);
      case SEC_I_INCOMPLETE_CREDENTIALS:  // the server asks for a client certificate: go on without
        needMore = false;
        break;
      default:
        return Fail(EIoResult::kTlsHandshake, status);
    }
  }
}

EIoResult CTlsConnection::VerifyServer() {
  qvl::sys::UniqueCertContext server;
  PCCERT_CONTEXT received = nullptr;
  CtxtHandle context = context_.get();
  const SECURITY_STATUS queried = sspi_->QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
  if (queried != SEC_E_OK) return Fail(EIoResult::kTlsCertificate, queried);
  server.reset(received);
  const DWORD verdict = trust_.Verify(server.get(), host_);
  if (verdict != 0) return Fail(EIoResult::kTlsCertificate, static_cast<int>(verdict));
  return EIoResult::kOk;
}

EIoResult CTlsConnection::ReadMore(uint32_t timeoutMs) {
  // Keep the undecrypted tail at the front so a whole record always fits.
  if (start_ > 0 && in_.size() - end_ < in_.size() / 2) {
    std::memmove(in_.data(), in_.data() + start_, buffered());
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == in_.size()) return Fail(EIoResult::kError, WSAEMSGSIZE);  // no record is that long
  size_t got = 0;
  const EIoResult result = tcp_->Receive(in_.data() + end_, in_.size() - end_, timeoutMs, got);
  if (result != EIoResult::kOk) return Fail(result, tcp_->error());
  end_ += got;
  readTotal_ += got;
  return EIoResult::kOk;
}

EIoResult CTlsConnection::DecryptRecord(bool& needMore) {
  SecBuffer buffers[4] = {{static_cast<ULONG>(buffered()), SECBUFFER_DATA, in_.data() + start_},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  CtxtHandle context = context_.get();
  const uint8_t recordType = buffered() > 0 ? in_[start_] : 0;  // decrypted in place below
  const SECURITY_STATUS status = sspi_->DecryptMessage(&context, &desc, 0, nullptr);
  needMore = status == SEC_E_INCOMPLETE_MESSAGE;
  if (needMore) return EIoResult::kOk;
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    return Fail(EIoResult::kTlsRecord, status);  // a damaged record, or no TLS at all
  }
  size_t next = end_;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      plain_ = static_cast<const uint8_t*>(buffer.pvBuffer);
      plainSize_ = buffer.cbBuffer;
    } else if (buffer.BufferType == SECBUFFER_EXTRA) {
      next = end_ - buffer.cbBuffer;
    }
  }
  start_ = next;
  // Windows reports the server's close_notify as SEC_I_CONTEXT_EXPIRED; Wine's SChannel
  // returns SEC_E_OK with no data for it. An alert record that yields nothing is the end.
  const bool alertSwallowed = status == SEC_E_OK && recordType == kAlertRecord && plainSize_ == 0;
  if (status == SEC_I_CONTEXT_EXPIRED || alertSwallowed) {
    open_ = false;  // close_notify: the server is done
    return EIoResult::kClosed;
  }
  // The handshake runs once the plain bytes of this record are out of the buffer.
  if (status == SEC_I_RENEGOTIATE) renegotiate_ = true;
  return EIoResult::kOk;
}

EIoResult CTlsConnection::Renegotiate() {
  renegotiate_ = false;
  const EIoResult again = Handshake(kRenegotiateTimeoutMs);
  if (again != EIoResult::kOk) return again;
  return VerifyServer();
}

size_t CTlsConnection::TakePlain(uint8_t* buffer, size_t capacity) {
  const size_t count = std::min(capacity, plainSize_);
  std::memcpy(buffer, plain_, count);
  plain_ += count;
  plainSize_ -= count;
  return count;
}

EIoResult CTlsConnection::Deliver(size_t received, EIoResult result) {
  if (received == 0) return result;
  deferred_ = result;
  return EIoResult::kOk;
}

EIoResult CTlsConnection::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received) {
  received = TakePlain(buffer, capacity);
  if (received == capacity) return EIoResult::kOk;
  if (deferred_ != EIoResult::kOk) {
    if (received > 0) return EIoResult::kOk;
    return deferred_;  // error_ still holds its detail
  }
  if (!open_) return Deliver(received, Fail(EIoResult::kClosed, 0));
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (bool firstTurn = true;; firstTurn = false) {
    // plainSize_ is 0 from here on: whatever was decrypted fitted into buffer.
    if (stopped()) return Deliver(received, EIoResult::kStopped);
    if (!firstTurn && ::GetTickCount64() >= deadline) return received > 0 ? EIoResult::kOk : EIoResult::kTimeout;
    if (renegotiate_) {
      if (received > 0) return EIoResult::kOk;  // hand these out before the handshake's wait
      const EIoResult again = Renegotiate();
      if (again != EIoResult::kOk) return again;
    }
    // Every whole record in the buffer.
    bool needMore = buffered() == 0;
    while (!needMore && received < capacity && !renegotiate_) {
      const EIoResult decrypted = DecryptRecord(needMore);
      if (decrypted != EIoResult::kOk) return Deliver(received, decrypted);
      received += TakePlain(buffer + received, capacity - received);
      if (!needMore) needMore = buffered() == 0;
    }
    if (received == capacity) return EIoResult::kOk;
    if (renegotiate_) continue;  // answered before anything more is read
    // Once there are plain bytes, take only what the socket holds already.
    const EIoResult read = ReadMore(received > 0 ? 0 : MsUntil(deadline));
    if (read == EIoResult::kTimeout) {
      if (received > 0) return EIoResult::kOk;
      continue;  // the deadline is looked at above
    }
    // The socket closed with part of a record buffered: broken, not finished.
    if (read == EIoResult::kClosed && buffered() > 0) return Deliver(received, Fail(EIoResult::kError, WSAECONNRESET));
    if (read != EIoResult::kOk) return Deliver(received, read);
  }
}

EIoResult CTlsConnection::SendAll(const uint8_t* data, size_t size, uint32_t timeoutMs) {
  if (!open_) return Fail(EIoResult::kError, WSAENOTCONN);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<size_t>(size, sizes_.cbMaximumMessage));
    uint8_t* record = record_.data();
    std::memcpy(record + sizes_.cbHeader, data, part);
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record},
                            {part, SECBUFFER_DATA, record + sizes_.cbHeader},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + part},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    CtxtHandle context = context_.get();
    const SECURITY_STATUS status = sspi_->EncryptMessage(&context, 0, &desc, 0);
    // The session is unusable: Wine's SChannel, for one, invalidates it when the server's bytes
    // after the handshake do not decrypt, and says so on the next encryption.
    if (status != SEC_E_OK) return Fail(EIoResult::kTlsRecord, status);
    const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    const EIoResult sent = tcp_->SendAll(record, total, MsUntil(deadline));
    if (sent != EIoResult::kOk) return Fail(sent, tcp_->error());
    data += part;
    size -= part;
  }
  return EIoResult::kOk;
}

void CTlsConnection::Close() {
  if (open_) {
    open_ = false;
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof shutdown, SECBUFFER_TOKEN, &shutdown}};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, control};
    CtxtHandle context = context_.get();
    if (sspi_->ApplyControlToken(&context, &controlDesc) == SEC_E_OK) {
      start_ = end_ = 0;  // nothing more is read: the close_notify step takes no input
      EIoResult sent = EIoResult::kOk;
      HandshakeStep(false, kCloseNotifyTimeoutMs, sent);
    }
  }
  context_.reset();
  credentials_.reset();
  tcp_->Close();
}

}  // namespace zarn
