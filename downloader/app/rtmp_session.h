// One RTMP play session over TCP or TLS: the loop that owns the connection and the real
// clock and moves bytes between the socket and the player (CRtmpPlayer does the protocol):
//
//   attempt: connect (TCP, or TCP + TLS for rtmps://) -> player.Start -> loop { stop?
//   deadlines (Tick), sink.OnIdle, receive a slice -> player.Receive / OnClosed /
//   OnTransportError (a live stream's small read: a short pause to let data gather), send
//   what the player queued } -> close
//
// The connect step may take up to CRtmpAuth::kMaxConnects attempts: when the URL carries a
// user and the server rejects the connect asking for authentication, a new connection
// answers with the scheme's query on app and tcUrl. Each attempt has a player of its own.
//
// Run() has one way out: whatever ends the session, the connection is closed by its
// destructor. Download thread only; the stop signal is raised by the command thread.
#pragma once

#include "base/outcome.h"
#include "link/stop_signal.h"
#include "rtmp/rtmp_auth.h"
#include "rtmp/rtmp_player.h"
#include "win/byte_stream.h"
#include "win/tick_clock.h"
#include "win/tls_trust.h"

#include <cstdint>
#include <memory>

namespace zarn {

// Receives what the session takes from the stream, on the download thread.
class ISessionSink : public IPlayerSink {
 public:
  // Called between reads, at least every few tens of milliseconds.
  virtual void OnIdle() = 0;
};

class CRtmpSession {
 public:
  static constexpr size_t kReadBufferSize = 4 << 20;

  // trust judges rtmps:// servers and outlives the session.
  CRtmpSession(const SSessionSettings& settings, const CTlsTrust& trust, const CStopSignal& stop, ISessionSink& sink);
  ~CRtmpSession();

  SOutcome Run();

  // What the session is doing, for the status command ("connecting", "receiving", ...).
  const wchar_t* phaseName() const { return player_ ? player_->phaseName() : L"connecting"; }
  uint64_t bytesReceived() const { return player_ ? player_->bytesReceived() : 0; }
  bool reachedPlay() const { return player_ && player_->reachedPlay(); }
  bool recorded() const { return player_ && player_->recorded(); }

 private:
  // One connection and one player, to the end of the player's exchange.
  SOutcome RunAttempt(const std::string& authQuery);
  std::unique_ptr<IByteStream> MakeConnection() const;
  void Connect();
  // Sends what the player has queued; a failure ends the player.
  void SendPending();
  // The player's answer to a receive result other than data or a timeout.
  void OnReceiveFailed(EIoResult result);

  SSessionSettings settings_;
  const CTlsTrust& trust_;
  const CStopSignal& stop_;
  ISessionSink& sink_;
  CTickClock clock_;
  std::unique_ptr<CRtmpPlayer> player_;
  std::unique_ptr<IByteStream> connection_;
  std::unique_ptr<uint8_t[]> readBuffer_;
};

}  // namespace zarn
