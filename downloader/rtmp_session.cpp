#include "rtmp_session.h"

#include "sys/win.h"

namespace zarn {
namespace {

constexpr uint32_t kReceiveSliceMs = 100;
constexpr uint32_t kSendTimeoutMs = 10000;
// A live stream comes at its publisher's pace, a message every few tens of milliseconds: after
// a read of less than kGatherBelowBytes the next one waits kGatherMs first, so that it takes
// what arrived meanwhile in one go. Under Wine a read that finds data costs one server request,
// a wait for data about five (select, then the read). Nothing is slowed: a stream that fills
// kGatherBelowBytes within kGatherMs (10 MB/s) is read at once, and the socket's buffer holds
// far more than kGatherMs of anything slower. Recorded streams come as fast as the server
// sends and are read without a pause (one would only delay the end of a short download).
constexpr size_t kGatherBelowBytes = 512 * 1024;
constexpr DWORD kGatherMs = 50;

bool IsResolveError(int code) {
  return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_RECOVERY || code == WSANO_DATA;
}

}  // namespace

CRtmpSession::CRtmpSession(const SSessionSettings& settings, const std::atomic<bool>& stop, ISessionSink& sink)
    : settings_(settings),
      stop_(stop),
      sink_(sink),
      player_(settings_, sink, clock_),
      connection_(stop),
      readBuffer_(new uint8_t[kReadBufferSize]) {}

CRtmpSession::~CRtmpSession() = default;

void CRtmpSession::Connect() {
  const EIoResult connected = connection_.Connect(settings_.url.host, settings_.url.port, settings_.serverTimeoutMs);
  if (connected == EIoResult::kStopped) return player_.End(SOutcome::Stopped());
  if (connected != EIoResult::kOk) {
    const int code = connection_.error();
    return player_.End(SOutcome::Failed(IsResolveError(code) ? kFailResolve : kFailConnect, static_cast<uint32_t>(code)));
  }
  player_.Start(static_cast<uint32_t>(::GetTickCount64()) ^ ::GetCurrentProcessId());
}

void CRtmpSession::SendPending() {
  if (player_.ended() || player_.pendingSize() == 0) return;
  const EIoResult result = connection_.SendAll(player_.pendingData(), player_.pendingSize(), kSendTimeoutMs);
  if (result == EIoResult::kOk) {
    player_.DropPending(player_.pendingSize());
  } else if (result == EIoResult::kStopped) {
    player_.End(SOutcome::Stopped());
  } else {
    player_.OnTransportError(static_cast<uint32_t>(connection_.error()));
  }
}

SOutcome CRtmpSession::Run() {
  Connect();
  SendPending();
  uint8_t* buffer = readBuffer_.get();
  while (!player_.ended()) {
    if (stop_.load(std::memory_order_relaxed)) {
      player_.End(SOutcome::Stopped());
      break;
    }
    player_.Tick();
    if (player_.ended()) break;
    sink_.OnIdle();

    size_t got = 0;
    const EIoResult result = connection_.Receive(buffer, kReadBufferSize, kReceiveSliceMs, got);
    switch (result) {
      case EIoResult::kOk:
        player_.Receive(buffer, got);
        if (got < kGatherBelowBytes && player_.playingLive()) ::Sleep(kGatherMs);
        break;
      case EIoResult::kTimeout: break;
      case EIoResult::kStopped: player_.End(SOutcome::Stopped()); break;
      case EIoResult::kClosed: player_.OnClosed(); break;
      case EIoResult::kError: player_.OnTransportError(static_cast<uint32_t>(connection_.error())); break;
    }
    SendPending();
  }
  connection_.Close();
  return player_.outcome();
}

}  // namespace zarn
