/*
 * Drives one client session from TCP connect to a final SOutcome on the caller's thread. Run
 * connects, shakes hands and sends connect, then Pump reads the socket and feeds the chunk reader,
 * which calls back into OnMessage. Those callbacks send the next command, hand media to the sink
 * or call End. phase_ is the shared state: the callbacks advance it, and Pump reads it to choose a
 * deadline and to notice the end. outcome_ holds the result once End has run, so a false return
 * from a callback carries no reason of its own.
 */
#include "rtmp/rtmp_session.h"

#include "amf/amf0_reader.h"
#include "amf/amf0_value.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "rtmp/handshake.h"

#include <cstring>

namespace zarn {
namespace {

constexpr uint32_t kControlChunkStream = 2;  // protocol control and user control
constexpr uint32_t kCommandChunkStream = 3;
// play travels on its own chunk stream, apart from connect and createStream.
constexpr uint32_t kPlayChunkStream = 8;
// Transaction numbers tie a _result or _error to its command, and OnResult compares against the
// same constants.
constexpr double kConnectTransaction = 1;
constexpr double kCreateStreamTransaction = 2;
// Upper bound for one blocking read, so Pump gets back to the stop flag, the deadlines and OnIdle
// even when the server is silent.
constexpr uint32_t kReceiveSliceMs = 100;
constexpr uint32_t kSendTimeoutMs = 10000;

enum EUserControl : uint16_t {
  kStreamBegin = 0,
  kStreamEof = 1,
  kStreamDry = 2,
  kSetBufferLength = 3,
  kStreamIsRecorded = 4,
  kPingRequest = 6,
  kPingResponse = 7,
};

// Winsock reports failed name lookups with these codes; Run uses them to tell an unknown host from
// one that could not be reached.
bool IsResolveError(int code) { return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_RECOVERY || code == WSANO_DATA; }

// Skips nulls, numbers and strings ahead of the first object-like value; returns null when there
// is none.
const SAmfValue* FirstObject(const std::vector<SAmfValue>& values) {
  for (const auto& value : values) {
    if (value.isObjectLike()) return &value;
  }
  return nullptr;
}

}  // namespace

// The settings are copied, but stop and sink are held by reference and must outlive the session.
// The 4 MB read buffer is on the heap and serves the handshake first, then Pump.
CRtmpSession::CRtmpSession(const SSessionSettings& settings, const std::atomic<bool>& stop, ISessionSink& sink)
    : settings_(settings), stop_(stop), sink_(sink), connection_(stop), readBuffer_(new uint8_t[kReadBufferSize]) {
  sendBuffer_.reserve(4096);
}

CRtmpSession::~CRtmpSession() = default;

// The three phases that wait for a command's answer share one word. Pump returns directly on a
// stop or a closed socket without entering kEnded, so the text can keep naming the last active
// phase after Run is over.
const wchar_t* CRtmpSession::phaseName() const {
  switch (phase_) {
    case EPhase::kConnecting: return L"connecting";
    case EPhase::kHandshake: return L"handshake";
    case EPhase::kConnectSent:
    case EPhase::kCreateSent:
    case EPhase::kPlaySent: return L"requesting";
    case EPhase::kReceiving: return L"receiving";
    case EPhase::kEnded: return L"ended";
  }
  return L"";
}

// The first outcome wins. If storing media fails and the reader then reports kMalformed while
// unwinding, the write error is still what Run returns.
void CRtmpSession::End(const SOutcome& outcome) {
  if (phase_ == EPhase::kEnded) return;
  outcome_ = outcome;
  phase_ = EPhase::kEnded;
}

// Failures before Pump return at once. phase_ moves on just before or after each step, so
// phaseName tells where the session is while a call blocks.
SOutcome CRtmpSession::Run() {
  phase_ = EPhase::kConnecting;
  const EIoResult connected = connection_.Connect(settings_.url.host, settings_.url.port, settings_.serverTimeoutMs);
  if (connected == EIoResult::kStopped) return SOutcome::Stopped();
  if (connected != EIoResult::kOk) {
    const int code = connection_.error();
    return SOutcome::Failed(IsResolveError(code) ? kFailResolve : kFailConnect, static_cast<uint32_t>(code));
  }
  phase_ = EPhase::kHandshake;
  const SOutcome shaken = Handshake();
  if (phase_ == EPhase::kEnded || shaken.end != EEnd::kCompleted) return shaken;
  // A failed Send has already stored its reason through End, so outcome_ is set here.
  if (!SendConnect()) return outcome_;
  phase_ = EPhase::kConnectSent;
  // The clock for the connect answer starts after the command is sent. Other traffic from the
  // server does not extend it.
  phaseDeadline_ = ::GetTickCount64() + settings_.serverTimeoutMs;
  const SOutcome outcome = Pump();
  connection_.Close();
  return outcome;
}

// Completed here means "handshake done"; anything else ends the session.
SOutcome CRtmpSession::Handshake() {
  // Mixing in the process id gives two processes started in the same tick different seeds.
  CHandshake handshake(static_cast<uint32_t>(::GetTickCount64()) ^ ::GetCurrentProcessId());
  // The timeout is passed to each of the three transfers separately, so the handshake as a whole
  // may take longer than one timeout.
  const uint32_t timeout = settings_.serverTimeoutMs;
  EIoResult result = connection_.SendAll(handshake.c0c1(), CHandshake::c0c1Size(), timeout);
  uint8_t* reply = readBuffer_.get();  // S0 S1 S2: 1 + 2 * 1536 bytes
  // Nothing past S2 may be taken here. Pump starts with filled at 0, so chunk bytes read along
  // with the reply would be overwritten and the chunk stream would lose its alignment.
  if (result == EIoResult::kOk) result = connection_.ReceiveExactly(reply, 1 + 2 * CHandshake::kSize, timeout);
  switch (result) {
    case EIoResult::kOk: break;
    case EIoResult::kStopped: return SOutcome::Stopped();
    case EIoResult::kTimeout: return SOutcome::Failed(kFailHandshake, kHandshakeTimeout);
    case EIoResult::kClosed: return SOutcome::Failed(kFailHandshake, kHandshakeClosed);
    case EIoResult::kError: return SOutcome::Failed(kFailHandshake, static_cast<uint32_t>(connection_.error()));
  }
  if (!handshake.AcceptS0S1(reply)) return SOutcome::Failed(kFailHandshake, kHandshakeBadVersion);
  // S2 is not judged: servers that skip the digest scheme echo whatever they like.
  result = connection_.SendAll(handshake.c2(), CHandshake::kSize, timeout);
  if (result == EIoResult::kStopped) return SOutcome::Stopped();
  if (result != EIoResult::kOk) return SOutcome::Failed(kFailHandshake, static_cast<uint32_t>(connection_.error()));
  return SOutcome::Completed();
}

// Each round checks the stop flag and the deadlines before it reads. Unconsumed bytes stay at the
// front of the buffer and filled counts them, so the next read appends to them.
SOutcome CRtmpSession::Pump() {
  size_t filled = 0;
  uint8_t* buffer = readBuffer_.get();
  while (phase_ != EPhase::kEnded) {
    if (stop_.load(std::memory_order_relaxed)) return SOutcome::Stopped();
    const ULONGLONG now = ::GetTickCount64();
    if (phase_ == EPhase::kReceiving) {
      // While the publisher is away this wait replaces the stall timeout. With the default 5000
      // ms, an end notice at tick 100000 completes the session at about 105000 unless data or a
      // begin notice clears unpublishedTick_ first.
      if (unpublishedTick_ != 0 && now - unpublishedTick_ >= settings_.republishWaitMs) {
        End(SOutcome::Completed());
        break;
      }
      if (unpublishedTick_ == 0 && now - lastDataTick_ >= settings_.stallTimeoutMs) {
        // The failure detail is in seconds: 30000 ms is reported as 30.
        End(SOutcome::Failed(kFailStalled, settings_.stallTimeoutMs / 1000));
        break;
      }
    } else if (now >= phaseDeadline_) {
      const uint32_t step = phase_ == EPhase::kConnectSent ? kStepConnect
                            : phase_ == EPhase::kCreateSent ? kStepCreateStream
                                                            : kStepPlay;
      End(SOutcome::Failed(kFailServerTimeout, step));
      break;
    }
    sink_.OnIdle();

    size_t got = 0;
    const EIoResult result = connection_.Receive(buffer + filled, kReadBufferSize - filled, kReceiveSliceMs, got);
    // An empty slice is normal; going round again is what re-evaluates the deadlines above.
    if (result == EIoResult::kTimeout) continue;
    if (result == EIoResult::kStopped) return SOutcome::Stopped();
    if (result == EIoResult::kClosed) {
      // A server may close right after the last frame. That counts as complete once both StreamEOF
      // and StreamIsRecorded were seen; without the recorded notice it is a lost connection.
      if (phase_ == EPhase::kReceiving && eofSeen_ && recorded_) return SOutcome::Completed();
      // A server that hangs up instead of answering connect is taken to have refused it.
      if (phase_ == EPhase::kConnectSent) return SOutcome::Failed(kFailRejected, kRejectClosed);
      return SOutcome::Failed(kFailConnectionLost, 0);
    }
    if (result == EIoResult::kError) return SOutcome::Failed(kFailConnectionLost, static_cast<uint32_t>(connection_.error()));

    // Handshake bytes are not part of this count, which also drives the acknowledgements.
    bytesReceived_ += got;
    filled += got;
    size_t consumed = 0;
    const EFeedResult fed = reader_.Feed(buffer, filled, consumed, *this);
    // End does nothing if a callback has already ended the session, so the callback's reason
    // stands.
    if (fed == EFeedResult::kMalformed) End(SOutcome::Failed(kFailProtocol, kProtocolBadChunk));
    if (phase_ == EPhase::kEnded) break;
    // What is left is at most an incomplete chunk header: the reader takes bodies piecewise.
    filled -= consumed;
    // Source and target may overlap, hence memmove. With filled 1000 and consumed 990, ten bytes
    // move to the front and the next read lands at buffer + 10.
    if (filled > 0) std::memmove(buffer, buffer + consumed, filled);
    if (!MaybeAcknowledge()) break;
  }
  return outcome_;
}

// Sends the running total, not the difference. With a window of 2500000 and nothing acknowledged
// yet, reaching 2600000 sends 2600000, and the next one is due at 5100000. Returns false only when
// the send failed and the session has ended.
bool CRtmpSession::MaybeAcknowledge() {
  if (windowSize_ == 0 || bytesReceived_ - acknowledgedAt_ < windowSize_) return true;
  acknowledgedAt_ = bytesReceived_;
  uint8_t payload[4];
  PutU32BE(payload, static_cast<uint32_t>(bytesReceived_));  // the sequence number wraps at 4 GB
  return SendControl(kTypeAcknowledgement, payload, sizeof payload);
}

// The one way out for messages after the handshake. It rebuilds sendBuffer_ for each message and
// turns a failure into End, so callers just pass false upwards.
bool CRtmpSession::Send(uint32_t chunkStreamId, uint8_t type, uint32_t streamId, const std::vector<uint8_t>& payload) {
  sendBuffer_.clear();
  writer_.Write(sendBuffer_, chunkStreamId, type, streamId, 0, payload.data(), static_cast<uint32_t>(payload.size()));
  const EIoResult result = connection_.SendAll(sendBuffer_.data(), sendBuffer_.size(), kSendTimeoutMs);
  if (result == EIoResult::kOk) return true;
  if (result == EIoResult::kStopped) {
    End(SOutcome::Stopped());
  } else {
    End(SOutcome::Failed(kFailConnectionLost, static_cast<uint32_t>(connection_.error())));
  }
  return false;
}

bool CRtmpSession::SendControl(uint8_t type, const uint8_t* payload, uint32_t size) {
  return Send(kControlChunkStream, type, 0, std::vector<uint8_t>(payload, payload + size));
}

// Big-endian layout: event in bytes 0-1, value1 in 2-5 and the optional value2 in 6-9. The message
// is 6 bytes without value2 and 10 with it.
bool CRtmpSession::SendUserControl(uint16_t event, uint32_t value1, const uint32_t* value2) {
  uint8_t payload[10];
  PutU16BE(payload, event);
  PutU32BE(payload + 2, value1);
  if (value2 != nullptr) PutU32BE(payload + 6, *value2);
  return SendControl(kTypeUserControl, payload, value2 != nullptr ? 10 : 6);
}

// Builds the connect command: name, transaction number, then one object of properties. It goes out
// on message stream 0, since no stream exists before createStream is answered.
bool CRtmpSession::SendConnect() {
  std::vector<uint8_t> payload;
  CAmf0Writer amf(payload);
  amf.String("connect");
  amf.Number(kConnectTransaction);
  amf.ObjectBegin();
  amf.PropertyName("app");
  amf.String(settings_.url.app);
  amf.PropertyName("flashVer");
  amf.String(settings_.flashVer);
  amf.PropertyName("swfUrl");
  amf.String(settings_.swfUrl);
  amf.PropertyName("tcUrl");
  amf.String(settings_.url.tcUrl);
  amf.PropertyName("fpad");
  amf.Boolean(false);
  amf.PropertyName("capabilities");
  amf.Number(15);
  amf.PropertyName("audioCodecs");
  amf.Number(4071);
  amf.PropertyName("videoCodecs");
  amf.Number(252);
  amf.PropertyName("videoFunction");
  amf.Number(1);
  amf.PropertyName("pageUrl");
  amf.String(settings_.pageUrl);
  // 0 asks for AMF0, the encoding used for the commands sent here.
  amf.PropertyName("objectEncoding");
  amf.Number(0);
  amf.ObjectEnd();
  return Send(kCommandChunkStream, kTypeCommandAmf0, 0, payload);
}

bool CRtmpSession::SendCreateStream() {
  std::vector<uint8_t> payload;
  CAmf0Writer amf(payload);
  amf.String("createStream");
  amf.Number(kCreateStreamTransaction);
  amf.Null();
  return Send(kCommandChunkStream, kTypeCommandAmf0, 0, payload);
}

// streamId_ must already hold the number from the createStream answer, as all three messages refer
// to it.
bool CRtmpSession::SendPlay() {
  std::vector<uint8_t> payload;
  CAmf0Writer amf(payload);
  amf.String("play");
  // play uses transaction 0, which OnResult matches to nothing; progress shows through onStatus,
  // stream events or the first media.
  amf.Number(0);
  amf.Null();
  amf.String(settings_.url.playPath);
  amf.Number(-2);  // live if there is such a live stream, else the recorded one
  // The buffer length goes first as well: a server may schedule the first frames as soon
  // as play arrives, with its default buffer, and a stream starting at a large timestamp
  // would then wait for hours.
  if (!SendUserControl(kSetBufferLength, streamId_, &settings_.bufferMs)) return false;
  if (!Send(kPlayChunkStream, kTypeCommandAmf0, streamId_, payload)) return false;
  return SendUserControl(kSetBufferLength, streamId_, &settings_.bufferMs);
}

// The handlers' own results are dropped because phase_ already tells whether one of them ended the
// session. Returning false asks the reader to stop feeding.
bool CRtmpSession::OnMessage(const SRtmpMessage& message) {
  switch (message.type) {
    case kTypeSetChunkSize:
    case kTypeAbort:
    case kTypeAcknowledgement:
    case kTypeUserControl:
    case kTypeWindowAckSize:
    case kTypeSetPeerBandwidth:
      OnControl(message);
      break;
    case kTypeAudio:
    case kTypeVideo:
      DeliverMedia(message.type, message.timestamp, message.data, message.size);
      break;
    case kTypeDataAmf0:
      OnData(message, message.data, message.size);
      break;
    case kTypeDataAmf3:
      // AMF3 messages start with one extra format byte; what follows is read as AMF0. The size
      // check keeps an empty message from wrapping size - 1.
      if (message.size > 0) OnData(message, message.data + 1, message.size - 1);
      break;
    case kTypeCommandAmf0:
      OnCommand(message.data, message.size);
      break;
    case kTypeCommandAmf3:
      if (message.size > 0) OnCommand(message.data + 1, message.size - 1);
      break;
    case kTypeAggregate:
      OnAggregate(message);
      break;
    default:  // shared objects and unknown types carry nothing for the file
      break;
  }
  return phase_ != EPhase::kEnded;
}

bool CRtmpSession::OnControl(const SRtmpMessage& message) {
  const uint8_t* data = message.data;
  // User control has its own minimum length of two bytes, so it branches off before the four-byte
  // check.
  if (message.type == kTypeUserControl) return OnUserControl(data, message.size);
  if (message.size < 4) return true;  // too short to mean anything; ignored
  const uint32_t value = GetU32BE(data);
  switch (message.type) {
    case kTypeSetChunkSize:
      // The top bit is not part of the size: 0x80001000 gives 4096.
      if (!reader_.SetChunkSize(value & 0x7FFFFFFF)) End(SOutcome::Failed(kFailProtocol, kProtocolBadChunkSize));
      break;
    case kTypeAbort:
      reader_.Abort(value);
      break;
    case kTypeWindowAckSize:
      if (value != 0) windowSize_ = value;
      break;
    case kTypeSetPeerBandwidth:
      // The answer is sent once per value; a server repeating the same bandwidth gets no further
      // reply.
      if (value != 0 && value != windowSent_) {
        windowSent_ = value;
        uint8_t payload[4];
        PutU32BE(payload, value);
        return SendControl(kTypeWindowAckSize, payload, sizeof payload);
      }
      break;
    default:  // acknowledgements of what we sent: nothing to do
      break;
  }
  return true;
}

bool CRtmpSession::OnUserControl(const uint8_t* data, uint32_t size) {
  if (size < 2) return true;
  switch (GetU16BE(data)) {
    case kStreamBegin:
      // Wherever unpublishedTick_ is cleared, lastDataTick_ is refreshed too. Otherwise the stall
      // check would take over with an old time and could end the session at once.
      lastDataTick_ = ::GetTickCount64();
      unpublishedTick_ = 0;
      break;
    case kStreamEof:
      // The end of a recorded stream, or a live publisher that left (and may come back):
      // either way the status that may follow ends it, or the republish wait does.
      eofSeen_ = true;
      MarkUnpublished();
      break;
    case kStreamIsRecorded:
      recorded_ = true;
      break;
    case kPingRequest:
      // The answer returns the server's four-byte value unchanged; a shorter request has nothing
      // to return and is ignored.
      if (size >= 6) return SendUserControl(kPingResponse, GetU32BE(data + 2), nullptr);
      break;
    default:  // Dry, buffer notices: nothing to do
      break;
  }
  return true;
}

// Reads the name, the transaction number and then as many values as decode; a bad value ends the
// list but keeps those before it. A missing transaction becomes 0, which matches no pending
// command.
bool CRtmpSession::OnCommand(const uint8_t* data, uint32_t size) {
  CAmf0Reader reader(data, size);
  SAmfValue name;
  SAmfValue transaction;
  if (!reader.Read(name) || name.kind != EAmfKind::String) return true;
  if (!reader.Read(transaction)) transaction = SAmfValue::MakeNumber(0);
  std::vector<SAmfValue> values;
  SAmfValue value;
  while (!reader.atEnd() && reader.Read(value)) values.push_back(std::move(value));

  if (name.text == "_result" || name.text == "_error") return OnResult(transaction.number, values, name.text == "_error");
  if (name.text == "onStatus") {
    const SAmfValue* info = FirstObject(values);
    return info == nullptr || OnStatus(*info);
  }
  if (name.text == "close") End(SOutcome::Failed(kFailConnectionLost, 0));
  return true;  // onBWDone, _onbwcheck and the like need no answer from a player
}

// Acts when both the transaction and the phase fit, so a repeated or late answer changes nothing.
// values[0] is the command object or null, and the actual reply follows it.
bool CRtmpSession::OnResult(double transaction, const std::vector<SAmfValue>& values, bool isError) {
  if (transaction == kConnectTransaction && phase_ == EPhase::kConnectSent) {
    const SAmfValue* info = FirstObject(values.size() > 1 ? std::vector<SAmfValue>(values.begin() + 1, values.end()) : values);
    const std::string code = info != nullptr ? info->stringOf("code") : std::string();
    if (isError || code.find("Rejected") != std::string::npos || code.find("Failed") != std::string::npos) {
      End(SOutcome::Failed(kFailRejected, kRejectError));
      return false;
    }
    if (!SendCreateStream()) return false;
    // Set after the send has succeeded. A failed send has already put phase_ at kEnded, and
    // assigning earlier or regardless would confuse that end with a running session.
    phase_ = EPhase::kCreateSent;
    phaseDeadline_ = ::GetTickCount64() + settings_.serverTimeoutMs;
  } else if (transaction == kCreateStreamTransaction && phase_ == EPhase::kCreateSent) {
    if (isError || values.size() < 2 || values[1].kind != EAmfKind::Number) {
      End(SOutcome::Failed(kFailPlay, kPlayCreateStreamError));
      return false;
    }
    streamId_ = static_cast<uint32_t>(values[1].number);
    if (!SendPlay()) return false;
    phase_ = EPhase::kPlaySent;
    phaseDeadline_ = ::GetTickCount64() + settings_.serverTimeoutMs;
  }
  return true;
}

// Handles status objects from both commands and data messages. Codes not listed are ignored unless
// their level is "error".
bool CRtmpSession::OnStatus(const SAmfValue& info) {
  const std::string code = info.stringOf("code");
  const ULONGLONG now = ::GetTickCount64();
  if (code == "NetStream.Play.Start" || code == "NetStream.Play.Reset" || code == "NetStream.Data.Start") {
    if (phase_ == EPhase::kPlaySent) phase_ = EPhase::kReceiving;
    // lastDataTick_ begins at 0, so it has to be set before Pump runs the stall check in
    // kReceiving.
    lastDataTick_ = now;
  } else if (code == "NetStream.Play.Complete" || (code == "NetStream.Play.Stop" && recorded_)) {
    End(SOutcome::Completed());
  } else if (code == "NetStream.Play.Stop" || code == "NetStream.Play.UnpublishNotify") {
    // A live stream stops when its publisher leaves; it may come back (play_restart).
    MarkUnpublished();
  } else if (code == "NetStream.Play.PublishNotify") {
    unpublishedTick_ = 0;
    lastDataTick_ = now;
  } else if (code == "NetStream.Play.StreamNotFound") {
    End(SOutcome::Failed(kFailPlay, kPlayStreamNotFound));
  } else if (code == "NetStream.Play.Failed") {
    End(SOutcome::Failed(kFailPlay, kPlayFailed));
  } else if (code == "NetConnection.Connect.Rejected" || code == "NetConnection.Connect.Failed") {
    End(SOutcome::Failed(kFailRejected, kRejectError));
  } else if (code == "NetConnection.Connect.Closed") {
    End(SOutcome::Failed(kFailConnectionLost, 0));
  } else if (info.stringOf("level") == "error") {
    End(SOutcome::Failed(kFailPlay, kPlayOtherError));
  }
  return phase_ != EPhase::kEnded;
}

// Server notices are handled here; other script data goes to the sink whole, name included,
// because data and size are passed on rather than the reader's position. Data that does not start
// with a string is dropped.
bool CRtmpSession::OnData(const SRtmpMessage& message, const uint8_t* data, uint32_t size) {
  CAmf0Reader reader(data, size);
  SAmfValue name;
  if (!reader.Read(name) || name.kind != EAmfKind::String) return true;
  if (name.text == "|RtmpSampleAccess") return true;
  if (name.text == "onPlayStatus" || name.text == "onStatus") {
    SAmfValue info;
    while (!reader.atEnd() && reader.Read(info)) {
      if (info.isObjectLike()) return OnStatus(info);
    }
    return true;
  }
  const DWORD error = sink_.OnScript(message.timestamp, data, size);
  if (error != 0) End(SOutcome::Failed(kFailOutputWrite, error));
  return error == 0;
}

// An aggregate message holds FLV tags back to back; their timestamps are relative to the
// first tag and are moved onto the message's own timestamp.
bool CRtmpSession::OnAggregate(const SRtmpMessage& message) {
  const uint8_t* data = message.data;
  uint32_t left = message.size;
  bool first = true;
  uint32_t firstTimestamp = 0;
  while (left >= 11) {
    // The low five bits hold the tag type.
    const uint8_t type = data[0] & 0x1F;
    const uint32_t size = GetU24BE(data + 1);
    // FLV stores the low 24 bits first and the top 8 bits in the byte after them.
    const uint32_t timestamp = GetU24BE(data + 4) | (uint32_t(data[7]) << 24);
    // The loop condition guarantees left - 11 does not wrap.
    if (size > left - 11) {
      End(SOutcome::Failed(kFailProtocol, kProtocolBadChunk));
      return false;
    }
    if (first) firstTimestamp = timestamp;
    first = false;
    // With a message time of 5000 and tags at 100 and 140, the results are 5000 and 5040. Unsigned
    // wrap also copes with a tag before the first: 90 gives 4990.
    const uint32_t at = message.timestamp + (timestamp - firstTimestamp);
    const uint8_t* body = data + 11;
    if (type == kTypeAudio || type == kTypeVideo) {
      if (!DeliverMedia(type, at, body, size)) return false;
    } else if (type == kTypeDataAmf0) {
      SRtmpMessage inner = message;
      inner.type = type;
      inner.timestamp = at;
      if (!OnData(inner, body, size)) return false;
    }
    // Four bytes of previous-tag size normally follow the body, but the last tag may lack them.
    // With size 20, left 40 gives a step of 35, while left 31 gives 31 and ends the loop.
    const uint32_t step = 11 + size + (left - 11 - size >= 4 ? 4 : left - 11 - size);
    data += step;
    left -= step;
  }
  return true;
}

// Keeps the first tick, so StreamEOF followed by UnpublishNotify does not restart the wait.
// Leaving kPlaySent matters because Pump checks the republish wait in kReceiving alone.
void CRtmpSession::MarkUnpublished() {
  if (phase_ == EPhase::kPlaySent) phase_ = EPhase::kReceiving;
  if (unpublishedTick_ == 0) unpublishedTick_ = ::GetTickCount64();
}

// Media itself proves that play was accepted, so a server that never sends Play.Start still gets
// the session into kReceiving. It also cancels a pending republish wait.
bool CRtmpSession::DeliverMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  if (phase_ == EPhase::kPlaySent) phase_ = EPhase::kReceiving;
  mediaSeen_ = true;
  lastDataTick_ = ::GetTickCount64();
  unpublishedTick_ = 0;
  const DWORD error = sink_.OnMedia(type, timestamp, data, size);
  if (error != 0) End(SOutcome::Failed(kFailOutputWrite, error));
  return error == 0;
}

}  // namespace zarn
