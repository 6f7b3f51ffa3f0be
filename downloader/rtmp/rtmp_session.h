// One RTMP play session, from the TCP connection to the end of the stream.
//
//   client                                       server
//   TCP connect, handshake (CHandshake)
//   connect(1, {app, flashVer, swfUrl, tcUrl, pageUrl, ...}) ->
//                     <- Window Ack Size, Set Peer Bandwidth, Set Chunk Size, _result(1)
//   createStream(2) ->                           <- _result(2, stream id)
//   play(0, null, playPath, -2) on the stream,
//   User Control SetBufferLength(stream, buffer) ->
//                     <- StreamBegin, onStatus Play.Reset / Play.Start, |RtmpSampleAccess,
//                        onMetaData, audio / video / aggregate messages ...
//                     <- StreamIsRecorded ... StreamEOF, onPlayStatus Play.Complete or
//                        onStatus Play.Stop (the end of a recorded stream)
//                     <- StreamEOF, Play.Stop or Play.UnpublishNotify (a live publisher left; it
//                        may come back with StreamBegin / Play.PublishNotify and more media
//                        within the republish wait, else the download is complete)
//   Acknowledgement after every window of bytes received; PingRequest -> PingResponse.
//
// Every wait is bounded: connect, handshake and each command answer by the server
// timeout, the stream by the stall timeout once it has started. Run() has one way out:
// whatever ends the session, the socket is closed by the connection's destructor.
// Download thread only; the stop flag is set by the command thread.
#pragma once

#include "rtmp/chunk_reader.h"
#include "rtmp/chunk_writer.h"
#include "outcome.h"
#include "rtmp/rtmp_url.h"
#include "win/tcp_connection.h"

#include "sys/win.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

struct SAmfValue;

// Receives what the session takes from the stream, on the download thread.
class ISessionSink {
 public:
  virtual ~ISessionSink() = default;
  // Audio (8) or video (9) data; returns 0 or the Win32 error of storing it.
  virtual DWORD OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) = 0;
  // Script data other than the server's own notices; returns 0 or a Win32 error.
  virtual DWORD OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) = 0;
  // Called between reads, at least every few tens of milliseconds.
  virtual void OnIdle() = 0;
};

struct SSessionSettings {
  SRtmpUrl url;
  std::string flashVer = "WIN 32,0,0,465";
  std::string swfUrl;
  std::string pageUrl;
  uint32_t bufferMs = 36000000;  // ten hours: a recorded stream is sent as fast as it can go
  uint32_t serverTimeoutMs = 15000;
  uint32_t stallTimeoutMs = 30000;
  uint32_t republishWaitMs = 5000;
};

class CRtmpSession : private IMessageHandler {
 public:
  static constexpr size_t kReadBufferSize = 4 << 20;

  CRtmpSession(const SSessionSettings& settings, const std::atomic<bool>& stop, ISessionSink& sink);
  ~CRtmpSession() override;

  SOutcome Run();

  // What the session is doing, for the status command ("connecting", "receiving", ...).
  const wchar_t* phaseName() const;
  uint64_t bytesReceived() const { return bytesReceived_; }

 private:
  enum class EPhase { kConnecting, kHandshake, kConnectSent, kCreateSent, kPlaySent, kReceiving, kEnded };

  SOutcome Handshake();
  SOutcome Pump();
  bool Send(uint32_t chunkStreamId, uint8_t type, uint32_t streamId, const std::vector<uint8_t>& payload);
  bool SendControl(uint8_t type, const uint8_t* payload, uint32_t size);
  bool SendUserControl(uint16_t event, uint32_t value1, const uint32_t* value2);
  bool SendConnect();
  bool SendCreateStream();
  bool SendPlay();
  bool MaybeAcknowledge();

  bool OnMessage(const SRtmpMessage& message) override;
  bool OnControl(const SRtmpMessage& message);
  bool OnUserControl(const uint8_t* data, uint32_t size);
  bool OnCommand(const uint8_t* data, uint32_t size);
  bool OnResult(double transaction, const std::vector<SAmfValue>& values, bool isError);
  bool OnStatus(const SAmfValue& info);
  bool OnData(const SRtmpMessage& message, const uint8_t* data, uint32_t size);
  bool OnAggregate(const SRtmpMessage& message);
  bool DeliverMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size);
  void End(const SOutcome& outcome);
  // The stream has paused at its end: completed unless data comes back within the republish wait.
  void MarkUnpublished();

  SSessionSettings settings_;
  const std::atomic<bool>& stop_;
  ISessionSink& sink_;
  CTcpConnection connection_;
  CChunkReader reader_;
  CChunkWriter writer_;
  std::unique_ptr<uint8_t[]> readBuffer_;
  std::vector<uint8_t> sendBuffer_;  // chunked bytes of one outgoing message, reused
  EPhase phase_ = EPhase::kConnecting;
  SOutcome outcome_;
  uint32_t streamId_ = 0;
  bool recorded_ = false;
  bool mediaSeen_ = false;
  bool eofSeen_ = false;
  uint64_t bytesReceived_ = 0;
  uint64_t acknowledgedAt_ = 0;
  uint32_t windowSize_ = 2500000;  // until the server says otherwise
  uint32_t windowSent_ = 0;        // the last Window Ack Size we sent
  ULONGLONG lastDataTick_ = 0;     // when the last media or stream notice arrived
  ULONGLONG unpublishedTick_ = 0;  // when the live publisher left, 0 while it is there
  ULONGLONG phaseDeadline_ = 0;    // answer deadline of the current command
};

}  // namespace zarn
