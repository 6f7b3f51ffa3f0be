// One RTMP play session over TCP: the loop that owns the connection and the real clock and
// moves bytes between the socket and the player (CRtmpPlayer does the protocol):
//
//   resolve and connect -> player.Start -> loop { stop? deadlines (Tick), sink.OnIdle,
//   receive a slice -> player.Receive / OnClosed / OnTransportError (a live stream's small
//   read: a short pause to let data gather), send what the player queued } -> close
//
// Run() has one way out: whatever ends the session, the socket is closed by the
// connection's destructor. Download thread only; the stop flag is set by the command thread.
#pragma once

#include "outcome.h"
#include "rtmp/rtmp_player.h"
#include "win/tcp_connection.h"
#include "win/tick_clock.h"

#include <atomic>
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

  CRtmpSession(const SSessionSettings& settings, const std::atomic<bool>& stop, ISessionSink& sink);
  ~CRtmpSession();

  SOutcome Run();

  // What the session is doing, for the status command ("connecting", "receiving", ...).
  const wchar_t* phaseName() const { return player_.phaseName(); }
  uint64_t bytesReceived() const { return player_.bytesReceived(); }

 private:
  void Connect();
  // Sends what the player has queued; a failure ends the player.
  void SendPending();

  SSessionSettings settings_;
  const std::atomic<bool>& stop_;
  ISessionSink& sink_;
  CTickClock clock_;
  CRtmpPlayer player_;
  CTcpConnection connection_;
  std::unique_ptr<uint8_t[]> readBuffer_;
};

}  // namespace zarn
