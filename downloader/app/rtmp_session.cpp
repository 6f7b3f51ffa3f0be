// rand_s (the system random source) is declared only on request.
#define _CRT_RAND_S

#include "app/rtmp_session.h"

#include "win/proxy_connection.h"
#include "win/rtmpt_connection.h"
#include "win/tcp_connection.h"
#include "win/tls_connection.h"

#include "sys/win.h"

#include <cstdlib>

namespace zarn {
namespace {

constexpr uint32_t kReceiveSliceMs = 100;
constexpr uint32_t kSendTimeoutMs = 10000;
// A live stream comes at its publisher's pace, a message every few tens of milliseconds: after
// a read of less than kGatherBelowBytes the next one waits kGatherMs first, so that it takes
// what arrived meanwhile in one go. Under Wine a read that finds data costs two server requests,
// a read that has to wait for it three or more. Nothing is slowed, because every read
// takes all that the connection holds (TLS included: all whole records): a stream that fills
// kGatherBelowBytes within kGatherMs (26 Mbit/s) is read without pauses, and the socket's
// buffer holds far more than kGatherMs of anything slower. The pause is short against the
// file's flush age (CDownload), so it adds little to the time from arrival to disk. Recorded
// streams come as fast as the server sends and are read without a pause.
constexpr size_t kGatherBelowBytes = 64 * 1024;
constexpr DWORD kGatherMs = 20;

bool IsResolveError(int code) {
  return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_RECOVERY || code == WSANO_DATA;
}

// From the system's random source: the authentication challenge must not be guessable.
uint32_t RandomSeed() {
  unsigned int value = 0;
  if (rand_s(&value) != 0) value = static_cast<unsigned int>(::GetTickCount64()) ^ ::GetCurrentProcessId();
  return value;
}

}  // namespace

CRtmpSession::CRtmpSession(const SSessionSettings& settings, const CTlsTrust& trust, const CStopSignal& stop,
                           ISessionSink& sink)
    : settings_(settings), trust_(trust), stop_(stop), sink_(sink), readBuffer_(new uint8_t[kReadBufferSize]) {}

CRtmpSession::~CRtmpSession() = default;

// TCP, or CONNECT through the proxy; TLS on it for rtmps:// and rtmpts://; the tunnel on that for
// rtmpt[s]://. Plain rtmpt:// through a proxy sends the proxy its requests instead of a CONNECT.
std::unique_ptr<IByteStream> CRtmpSession::MakeConnection() const {
  const SRtmpUrl& url = settings_.url;
  const SHttpProxy* proxy = settings_.proxy ? &*settings_.proxy : nullptr;
  if (url.tunnel && !url.secure && proxy != nullptr) {
    return std::unique_ptr<IByteStream>(
        new CRtmptConnection(stop_, std::unique_ptr<IByteStream>(new CTcpConnection(stop_)), proxy));
  }
  std::unique_ptr<IByteStream> stream;
  if (proxy != nullptr) {
    stream.reset(new CProxyConnection(stop_, *proxy));
  } else {
    stream.reset(new CTcpConnection(stop_));
  }
  if (url.secure) stream.reset(new CTlsConnection(stop_, trust_, std::move(stream)));
  if (url.tunnel) stream.reset(new CRtmptConnection(stop_, std::move(stream)));
  return stream;
}

void CRtmpSession::Connect() {
  connection_ = MakeConnection();
  const EIoResult connected = connection_->Connect(settings_.url.host, settings_.url.port, settings_.serverTimeoutMs);
  const uint32_t code = static_cast<uint32_t>(connection_->error());
  switch (connected) {
    case EIoResult::kOk:
      player_->Start(RandomSeed());
      return;
    case EIoResult::kStopped:
      return player_->End(SOutcome::Stopped());
    case EIoResult::kTlsHandshake:
      return player_->End(SOutcome::Failed(kFailTlsHandshake, code));
    case EIoResult::kTlsCertificate:
      return player_->End(SOutcome::Failed(kFailCertificate, code));
    case EIoResult::kTlsTooLarge:
      return player_->End(SOutcome::Failed(kFailLimit, kLimitTlsMessage));
    case EIoResult::kTunnel:
      return player_->End(SOutcome::Failed(kFailTunnel, code));
    case EIoResult::kProxy:
      return player_->End(SOutcome::Failed(kFailProxy, code));
    default:
      return player_->End(SOutcome::Failed(IsResolveError(static_cast<int>(code)) ? kFailResolve : kFailConnect, code));
  }
}

void CRtmpSession::SendPending() {
  if (player_->ended() || player_->pendingSize() == 0) return;
  const EIoResult result = connection_->SendAll(player_->pendingData(), player_->pendingSize(), kSendTimeoutMs);
  if (result == EIoResult::kOk) {
    player_->DropPending(player_->pendingSize());
  } else {
    OnReceiveFailed(result);
  }
}

void CRtmpSession::OnReceiveFailed(EIoResult result) {
  const uint32_t code = static_cast<uint32_t>(connection_->error());
  switch (result) {
    case EIoResult::kStopped:
      return player_->End(SOutcome::Stopped());
    case EIoResult::kClosed:
      return player_->OnClosed();
    // A renegotiation mid-stream failed, or brought a certificate we do not accept.
    case EIoResult::kTlsHandshake:
      return player_->End(SOutcome::Failed(kFailTlsHandshake, code));
    case EIoResult::kTlsCertificate:
      return player_->End(SOutcome::Failed(kFailCertificate, code));
    case EIoResult::kTlsTooLarge:
      return player_->End(SOutcome::Failed(kFailLimit, kLimitTlsMessage));
    case EIoResult::kTlsRecord:
      return player_->End(SOutcome::Failed(kFailTlsRecord, code));
    case EIoResult::kTunnel:
      return player_->End(SOutcome::Failed(kFailTunnel, code));
    case EIoResult::kProxy:
      return player_->End(SOutcome::Failed(kFailProxy, code));
    default:
      return player_->OnTransportError(code);
  }
}

SOutcome CRtmpSession::RunAttempt(const std::string& authQuery) {
  SSessionSettings settings = settings_;
  settings.url.app = CRtmpAuth::WithQuery(settings.url.app, authQuery);
  settings.url.tcUrl = CRtmpAuth::WithQuery(settings.url.tcUrl, authQuery);
  player_.reset(new CRtmpPlayer(settings, sink_, clock_));
  Connect();
  SendPending();
  uint8_t* buffer = readBuffer_.get();
  while (!player_->ended()) {
    if (stop_.raised()) {
      player_->End(SOutcome::Stopped());
      break;
    }
    player_->Tick();
    if (player_->ended()) break;
    sink_.OnIdle();

    size_t got = 0;
    const EIoResult result = connection_->Receive(buffer, kReadBufferSize, kReceiveSliceMs, got);
    if (result == EIoResult::kOk) {
      player_->Receive(buffer, got);
      if (got < kGatherBelowBytes && player_->playingLive()) ::Sleep(kGatherMs);
    } else if (result != EIoResult::kTimeout) {
      OnReceiveFailed(result);
    }
    SendPending();
  }
  connection_->Close();
  return player_->outcome();
}

SOutcome CRtmpSession::Run() {
  CRtmpAuth auth(settings_.url.user, settings_.url.password, CRtmpAuth::WithoutQuery(settings_.url.app), RandomSeed());
  for (int attempt = 1;; ++attempt) {
    const SOutcome outcome = RunAttempt(auth.query());
    const bool rejected =
        outcome.end == EEnd::kFailed && outcome.error1 == kFailRejected && outcome.error2 == kRejectError;
    // Without user information a rejection stays a rejection, whatever the server asked.
    if (!rejected || !auth.hasCredentials()) return outcome;
    switch (auth.OnRejected(player_->rejection())) {
      case EAuthVerdict::kNotAsked:
        return outcome;
      case EAuthVerdict::kFailed:
        return SOutcome::Failed(kFailAuthentication, kAuthFailed);
      case EAuthVerdict::kUnsupported:
        return SOutcome::Failed(kFailAuthentication, kAuthUnsupported);
      case EAuthVerdict::kConnectAgain:
        if (attempt >= CRtmpAuth::kMaxConnects) return SOutcome::Failed(kFailAuthentication, kAuthFailed);
        break;
    }
  }
}

}  // namespace zarn
