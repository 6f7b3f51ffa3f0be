#include "rtmp/rtmp_player.h"

#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "rtmp/chunk_reader.h"
#include "rtmp/chunk_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn {
namespace {

constexpr size_t kHandshakeBytes = 1 + 2 * 1536;  // C0 C1 C2, and S0 S1 S2

class CManualClock : public IClock {
 public:
  uint64_t nowMs() const override { return now; }
  uint64_t now = 1000;
};

struct SMedia {
  uint8_t type;
  uint32_t timestamp;
  uint32_t size;
};

class CRecordingSink : public IPlayerSink {
 public:
  uint32_t OnMedia(uint8_t type, uint32_t timestamp, const uint8_t*, uint32_t size) override {
    media.push_back({type, timestamp, size});
    return mediaError;
  }
  uint32_t OnScript(uint32_t, const uint8_t* data, uint32_t size) override {
    scripts.emplace_back(data, data + size);
    return 0;
  }
  std::vector<SMedia> media;
  std::vector<std::vector<uint8_t>> scripts;
  uint32_t mediaError = 0;
};

struct SSent {
  uint8_t type;
  uint32_t streamId;
  std::string command;  // AMF0 commands: the name
  std::vector<SAmfValue> values;
  std::vector<uint8_t> data;
};

SAmfValue Object(std::vector<std::pair<std::string, SAmfValue>> properties) {
  SAmfValue value;
  value.kind = EAmfKind::Object;
  value.properties = std::move(properties);
  return value;
}

SAmfValue Null() {
  SAmfValue value;
  value.kind = EAmfKind::Null;
  return value;
}

// A status information object of level "status".
SAmfValue Info(const std::string& code) {
  return Object({{"level", SAmfValue::MakeString("status")}, {"code", SAmfValue::MakeString(code)}});
}

SAmfValue StrictArrayOfNulls(size_t count) {
  SAmfValue value;
  value.kind = EAmfKind::StrictArray;
  value.elements.assign(count, Null());
  return value;
}

// The server's side of one exchange: what it sends, chunked as a server chunks, and what the
// player sent back, decoded.
class CFakeServer : private IMessageHandler {
 public:
  // A plain (digest-less) server: version 3, then S1 and S2.
  void Handshake() { out_.push_back(3), out_.insert(out_.end(), 2 * 1536, 0x42); }
  void Send(uint32_t csid, uint8_t type, uint32_t streamId, uint32_t timestamp, const std::vector<uint8_t>& payload) {
    writer_.Write(out_, csid, type, streamId, timestamp, payload.data(), static_cast<uint32_t>(payload.size()));
  }
  void Raw(const std::vector<uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Command(const std::string& name, double transaction, const std::vector<SAmfValue>& values, uint8_t type = 20,
               uint32_t streamId = 1) {
    std::vector<uint8_t> payload;
    CAmf0Writer amf(payload);
    amf.String(name);
    amf.Number(transaction);
    for (const SAmfValue& value : values) amf.Value(value);
    Send(3, type, streamId, 0, payload);
  }
  void Status(const std::string& code, uint32_t streamId = 1) {
    Command("onStatus", 0, {Null(), Info(code)}, 20, streamId);
  }
  void UserControl(uint16_t event, uint32_t value) {
    std::vector<uint8_t> payload(6);
    PutU16BE(payload.data(), event);
    PutU32BE(payload.data() + 2, value);
    Send(2, 4, 0, 0, payload);
  }
  void SetChunkSize(uint32_t size) {
    std::vector<uint8_t> payload(4);
    PutU32BE(payload.data(), size);
    Send(2, 1, 0, 0, payload);
    writer_.setChunkSize(size);
  }
  void Media(uint8_t type, uint32_t timestamp, uint32_t size, uint32_t streamId = 1) {
    Send(6, type, streamId, timestamp, std::vector<uint8_t>(size, type == 9 ? 0x17 : 0xAF));
  }
  // The conversation up to a playing stream: connect, createStream (stream 1), play.
  void AnswerUpToPlay(CRtmpPlayer& player) {
    Handshake();
    Deliver(player);
    Command("_result", 1,
            {Object({{"fmsVer", SAmfValue::MakeString("FMS/3,0,1,123")}}),
             Object({{"code", SAmfValue::MakeString("NetConnection.Connect.Success")}})});
    Deliver(player);
    Command("_result", 2, {Null(), SAmfValue::MakeNumber(1)});
    Deliver(player);
  }

  // Hands everything the server sent since the last call to the player, piece bytes at a time,
  // and collects what the player queued in answer.
  void Deliver(CRtmpPlayer& player) {
    for (size_t at = 0; at < out_.size(); at += piece) {
      player.Receive(out_.data() + at, std::min(piece, out_.size() - at));
    }
    out_.clear();
    Collect(player);
  }
  void Collect(CRtmpPlayer& player) {
    raw.insert(raw.end(), player.pendingData(), player.pendingData() + player.pendingSize());
    player.DropPending(player.pendingSize());
    if (raw.size() <= kHandshakeBytes) return;
    size_t consumed = 0;
    ASSERT_EQ(reader_.Feed(raw.data() + parsed_, raw.size() - parsed_, consumed, *this), EFeedResult::kNeedMore);
    parsed_ += consumed;
  }
  const SSent* FindCommand(const std::string& name) const {
    for (const SSent& s : sent) {
      if (s.command == name) return &s;
    }
    return nullptr;
  }
  // The commands sent, by name and message stream id ("play@7"), in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> names;
    for (const SSent& s : sent) {
      if (!s.command.empty()) names.push_back(s.command + "@" + std::to_string(s.streamId));
    }
    return names;
  }

  size_t piece = SIZE_MAX;
  std::vector<uint8_t> raw;  // every byte the player sent
  std::vector<SSent> sent;   // the messages after the handshake

 private:
  bool OnMessage(const SRtmpMessage& m) override {
    SSent s{m.type, m.streamId, std::string(), {}, std::vector<uint8_t>(m.data, m.data + m.size)};
    if (m.type == 20) {
      CAmf0Reader amf(m.data, m.size);
      SAmfValue value;
      if (amf.Read(value)) s.command = value.text;
      while (amf.Read(value)) s.values.push_back(value);
    }
    sent.push_back(std::move(s));
    return true;
  }

  CChunkWriter writer_;
  CChunkReader reader_;
  std::vector<uint8_t> out_;
  size_t parsed_ = kHandshakeBytes;
};

struct SPlayerRig {
  explicit SPlayerRig(const char* url = "rtmp://user:secret@h:1940/vod/clip") {
    EXPECT_TRUE(ParseRtmpUrl(url, settings.url));
    Begin();
  }
  explicit SPlayerRig(const SSessionSettings& given) : settings(given) { Begin(); }
  void Begin() {
    player.reset(new CRtmpPlayer(settings, sink, clock));
    player->Start(7);
    server.Collect(*player);
  }
  // Moves the clock on in steps of a second, looking at the deadlines at each step.
  void Wait(uint64_t ms) {
    for (uint64_t waited = 0; waited < ms && !player->ended(); waited += 1000) {
      clock.now += std::min<uint64_t>(1000, ms - waited);
      player->Tick();
    }
  }

  SSessionSettings settings;
  CManualClock clock;
  CRecordingSink sink;
  CFakeServer server;
  std::unique_ptr<CRtmpPlayer> player;
};

void ExpectOutcome(const CRtmpPlayer& player, EEnd end, uint32_t error1, uint32_t error2, const std::string& label) {
  ASSERT_TRUE(player.ended()) << label;
  EXPECT_EQ(player.outcome().end, end) << label;
  EXPECT_EQ(player.outcome().error1, error1) << label;
  EXPECT_EQ(player.outcome().error2, error2) << label;
}

// A table case: a script of server and clock steps and the outcome it must end with.
struct SScriptCase {
  const char* what;
  std::function<void(SPlayerRig&)> script;
  EEnd end;
  uint32_t error1;
  uint32_t error2;
};

template <size_t N>
void RunScripts(const SScriptCase (&cases)[N]) {
  for (const SScriptCase& c : cases) {
    SPlayerRig rig;
    c.script(rig);
    ExpectOutcome(*rig.player, c.end, c.error1, c.error2, c.what);
  }
}

// The whole exchange of a recorded stream, with the server's bytes cut anywhere: chunk
// headers split over reads, a frame larger than the chunk size, ping, metadata.
TEST(RtmpPlayer, PlaysARecordedStreamWhereverTheBytesAreCut) {
  for (size_t piece : {size_t(1), size_t(5), size_t(200), SIZE_MAX}) {
    SPlayerRig rig;
    rig.server.piece = piece;
    EXPECT_EQ(rig.server.raw.size(), 1537u) << "C0 C1";
    rig.server.AnswerUpToPlay(*rig.player);
    rig.server.UserControl(4, 1);  // StreamIsRecorded
    rig.server.UserControl(0, 1);  // StreamBegin
    rig.server.Status("NetStream.Play.Start");
    rig.server.SetChunkSize(4096);
    std::vector<uint8_t> meta;
    CAmf0Writer amf(meta);
    amf.String("onMetaData");
    amf.Value(Object({{"duration", SAmfValue::MakeNumber(2)}}));
    rig.server.Send(5, 18, 1, 0, meta);
    rig.server.Media(9, 0, 20000);
    rig.server.Media(8, 23, 300);
    rig.server.UserControl(6, 1234);  // PingRequest
    rig.server.Deliver(*rig.player);  // the answer is queued now; what is queued is dropped at the end
    rig.server.Media(9, 40, 5);
    rig.server.UserControl(1, 1);  // StreamEOF
    rig.server.Status("NetStream.Play.Stop");
    rig.server.Deliver(*rig.player);

    const std::string label = "piece " + std::to_string(piece);
    ExpectOutcome(*rig.player, EEnd::kCompleted, 0, 0, label);
    ASSERT_EQ(rig.sink.media.size(), 3u) << label;
    EXPECT_EQ(rig.sink.media[0].size, 20000u) << label;
    EXPECT_EQ(rig.sink.media[1].timestamp, 23u) << label;
    EXPECT_EQ(rig.sink.media[2].size, 5u) << label;
    ASSERT_EQ(rig.sink.scripts.size(), 1u) << label;
    EXPECT_EQ(rig.sink.scripts[0], meta) << label;

    const SSent* connect = rig.server.FindCommand("connect");
    ASSERT_NE(connect, nullptr) << label;
    ASSERT_FALSE(connect->values.empty()) << label;
    EXPECT_EQ(connect->values[1].stringOf("tcUrl"), "rtmp://h:1940/vod") << label;
    EXPECT_EQ(connect->values[1].stringOf("app"), "vod") << label;
    const SSent* play = rig.server.FindCommand("play");
    ASSERT_NE(play, nullptr) << label;
    EXPECT_EQ(play->streamId, 1u) << label;
    EXPECT_EQ(play->values[2].text, "clip") << label;
    const std::string raw(rig.server.raw.begin(), rig.server.raw.end());
    EXPECT_EQ(raw.find("secret"), std::string::npos) << label << ": the password left the machine";
    EXPECT_EQ(raw.find("user"), std::string::npos) << label << ": the user name left the machine";
    const auto pong = std::find_if(rig.server.sent.begin(), rig.server.sent.end(), [](const SSent& s) {
      return s.type == 4 && s.data.size() == 6 && GetU16BE(s.data.data()) == 7;
    });
    ASSERT_NE(pong, rig.server.sent.end()) << label;
    EXPECT_EQ(GetU32BE(pong->data.data() + 2), 1234u) << label;
  }
}

// The information object of a connect answer follows its properties; it is read from the
// answer itself. (It used to be read from a copy destroyed before the read: under the
// address sanitizer the two-object cases below fail on that.)
TEST(RtmpPlayer, JudgesTheConnectAnswerByItsInformationObject) {
  struct SCase {
    const char* name;
    bool withProperties;
    const char* code;
    bool accepted;
  };
  const SCase cases[] = {
      {"_result", true, "NetConnection.Connect.Success", true},
      {"_result", true, "NetConnection.Connect.Rejected", false},
      {"_result", false, "NetConnection.Connect.Success", true},
      {"_result", false, "NetConnection.Connect.Failed", false},
      {"_error", true, "NetConnection.Connect.Success", false},
  };
  for (const SCase& c : cases) {
    SPlayerRig rig;
    rig.server.Handshake();
    rig.server.Deliver(*rig.player);
    const size_t sentBefore = rig.server.sent.size();
    std::vector<SAmfValue> values;
    if (c.withProperties) values.push_back(Object({{"fmsVer", SAmfValue::MakeString("FMS/3,5,7,7009")}}));
    values.push_back(Object({{"level", SAmfValue::MakeString("status")}, {"code", SAmfValue::MakeString(c.code)}}));
    rig.server.Command(c.name, 1, values);
    rig.server.Deliver(*rig.player);
    const std::string label = std::string(c.name) + " " + c.code;
    if (c.accepted) {
      EXPECT_FALSE(rig.player->ended()) << label;
      EXPECT_STREQ(rig.player->phaseName(), L"requesting") << label;
    } else {
      ExpectOutcome(*rig.player, EEnd::kFailed, kFailRejected, kRejectError, label);
      EXPECT_EQ(rig.server.sent.size(), sentBefore) << label << ": nothing goes out after a rejection";
    }
  }
}

// The stream id of createStream's answer must fit the 32 bits the chunk headers carry it in.
TEST(RtmpPlayer, PlaysOnlyOnAStreamIdThatFits) {
  struct SCase {
    double id;
    bool plays;
  };
  for (const SCase& c : {SCase{1, true}, SCase{4294967295.0, true}, SCase{4294967296.0, false}, SCase{-1, false},
                         SCase{3.4e38, false}, SCase{std::nan(""), false}}) {
    SPlayerRig rig;
    rig.server.Handshake();
    rig.server.Command("_result", 1, {Null(), Info("NetConnection.Connect.Success")});
    rig.server.Command("_result", 2, {Null(), SAmfValue::MakeNumber(c.id)});
    rig.server.Deliver(*rig.player);
    const std::string label = "stream id " + std::to_string(c.id);
    if (c.plays) {
      const std::vector<std::string> commands = rig.server.Commands();
      ASSERT_FALSE(commands.empty()) << label;
      EXPECT_EQ(commands.back(), "play@" + std::to_string(static_cast<uint32_t>(c.id))) << label;
    } else {
      ExpectOutcome(*rig.player, EEnd::kFailed, kFailPlay, kPlayCreateStreamError, label);
    }
  }
}

// play goes out with createStream, on stream 1, the id servers give first; nothing goes
// with connect. A server that refuses that gets one command per answer, and what it says
// about the early play (a missing stream, media on another stream) is no part of the
// download.
TEST(RtmpPlayer, SendsPlayWithCreateStreamAndFallsBackForAServerThatRefuses) {
  const auto plays = [](CFakeServer& server, uint32_t streamId) {
    server.Status("NetStream.Play.Start", streamId);
    server.Media(9, 0, 100, streamId);
  };
  struct SCase {
    const char* what;
    bool swfVerification;
    std::function<void(CFakeServer&)> script;
    std::vector<std::string> commands;
  };
  const SCase cases[] = {
      {"a server that gives stream 1",
       false,
       [&](CFakeServer& server) {
         server.Command("_result", 2, {Null(), SAmfValue::MakeNumber(1)}, 20, 0);
         plays(server, 1);
       },
       {"connect@0", "createStream@0", "play@1"}},
      {"another stream id",
       false,
       [&](CFakeServer& server) {
         server.Command("_result", 2, {Null(), SAmfValue::MakeNumber(7)}, 20, 0);
         server.Status("NetStream.Play.StreamNotFound", 1);
         server.Media(9, 0, 50, 1);
         plays(server, 7);
         server.Media(9, 40, 50, 1);
       },
       {"connect@0", "createStream@0", "play@1", "play@7"}},
      {"createStream refused",
       false,
       [&](CFakeServer& server) {
         server.Command("_error", 2, {Null(), Info("NetConnection.Call.Failed")}, 20, 0);
         server.Status("NetStream.Play.StreamNotFound", 1);
         server.Media(9, 0, 50, 1);
         server.Command("_result", 4, {Null(), SAmfValue::MakeNumber(3)}, 20, 0);
         plays(server, 3);
       },
       {"connect@0", "createStream@0", "play@1", "createStream@0", "play@3"}},
      {"SWF verification: play waits for the answer",
       true,
       [&](CFakeServer& server) {
         server.Command("_result", 2, {Null(), SAmfValue::MakeNumber(1)}, 20, 0);
         plays(server, 1);
       },
       {"connect@0", "createStream@0", "play@1"}},
  };
  for (const SCase& c : cases) {
    SSessionSettings settings;
    ASSERT_TRUE(ParseRtmpUrl("rtmp://h/vod/clip", settings.url));
    if (c.swfVerification) settings.swfSize = 1000;
    SPlayerRig rig(settings);
    rig.server.Handshake();
    rig.server.Deliver(*rig.player);
    EXPECT_EQ(rig.server.Commands(), (std::vector<std::string>{"connect@0"})) << c.what;
    rig.server.Command("_result", 1, {Null(), Info("NetConnection.Connect.Success")}, 20, 0);
    rig.server.Deliver(*rig.player);
    const std::vector<std::string> early = rig.server.Commands();
    if (c.swfVerification) {
      EXPECT_EQ(early, (std::vector<std::string>{"connect@0", "createStream@0"})) << c.what;
    } else {
      EXPECT_EQ(early, (std::vector<std::string>{"connect@0", "createStream@0", "play@1"})) << c.what;
    }
    c.script(rig.server);
    rig.server.Deliver(*rig.player);
    EXPECT_FALSE(rig.player->ended()) << c.what;
    EXPECT_STREQ(rig.player->phaseName(), L"receiving") << c.what;
    EXPECT_EQ(rig.server.Commands(), c.commands) << c.what;
    ASSERT_EQ(rig.sink.media.size(), 1u) << c.what << ": only the media of the play that was answered";
    EXPECT_EQ(rig.sink.media[0].size, 100u) << c.what;
  }
}

// The fallback is taken once: a server that refuses createStream again has no stream to give.
TEST(RtmpPlayer, FailsWhenCreateStreamIsRefusedAgain) {
  SPlayerRig rig;
  rig.server.Handshake();
  rig.server.Command("_result", 1, {Null(), Info("NetConnection.Connect.Success")});
  rig.server.Command("_error", 2, {Null(), Info("NetConnection.Call.Failed")});
  rig.server.Command("_error", 4, {Null(), Info("NetConnection.Call.Failed")});
  rig.server.Deliver(*rig.player);
  ExpectOutcome(*rig.player, EEnd::kFailed, kFailPlay, kPlayCreateStreamError, "refused twice");
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the connection options make the player send: the connect's fields and extra
// arguments, FCSubscribe between createStream and play, the play start and the buffer.
TEST(RtmpPlayer, SendsTheConnectionOptions) {
  SSessionSettings settings;
  ASSERT_TRUE(ParseRtmpUrl("rtmp://h/live/cam", settings.url));
  settings.url.tcUrl = "rtmp://vhost.example/live";
  settings.pageUrl = "http://example.com/player.html";
  settings.swfUrl = "http://example.com/player.swf";
  settings.flashVer = "LNX 10,0,32,18";
  settings.connectArgs = {SAmfValue::MakeString("tok"), SAmfValue::MakeNumber(-25)};
  SAmfValue object;
  object.kind = EAmfKind::Object;
  object.properties = {{"user", SAmfValue::MakeString("bob")}};
  settings.connectArgs.push_back(object);
  settings.subscribe = "cam";
  settings.playStart = -1;
  settings.bufferMs = 3000;
  SPlayerRig rig(settings);
  rig.server.AnswerUpToPlay(*rig.player);

  const SSent* connect = rig.server.FindCommand("connect");
  ASSERT_NE(connect, nullptr);
  ASSERT_EQ(connect->values.size(), 5u) << "transaction, object, three arguments";
  EXPECT_EQ(connect->values[1].stringOf("tcUrl"), "rtmp://vhost.example/live");
  EXPECT_EQ(connect->values[1].stringOf("pageUrl"), "http://example.com/player.html");
  EXPECT_EQ(connect->values[1].stringOf("swfUrl"), "http://example.com/player.swf");
  EXPECT_EQ(connect->values[1].stringOf("flashVer"), "LNX 10,0,32,18");
  const std::vector<uint8_t> arguments = Cat({Bytes({0x02, 0x00, 0x03}), Text("tok"),       // S:tok
                                              Bytes({0x00, 0xc0, 0x39, 0, 0, 0, 0, 0, 0}),  // N:-25
                                              Bytes({0x03, 0x00, 0x04}), Text("user"),      // O:1 NS:user:bob
                                              Bytes({0x02, 0x00, 0x03}), Text("bob"), Bytes({0x00, 0x00, 0x09})});
  ASSERT_GE(connect->data.size(), arguments.size());
  EXPECT_TRUE(std::equal(arguments.begin(), arguments.end(), connect->data.end() - arguments.size()))
      << "the arguments follow the connect object, in order";

  const std::vector<uint8_t> subscribe =
      Cat({Bytes({0x02, 0x00, 0x0b}), Text("FCSubscribe"), Bytes({0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0, 0x05}),
           Bytes({0x02, 0x00, 0x03}), Text("cam")});
  std::vector<std::string> order;
  for (const SSent& sent : rig.server.sent) {
    if (!sent.command.empty()) order.push_back(sent.command);
    if (sent.command == "FCSubscribe") {
      EXPECT_EQ(sent.data, subscribe);
      EXPECT_EQ(sent.streamId, 0u);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"connect", "createStream", "FCSubscribe", "play"}));
  const SSent* play = rig.server.FindCommand("play");
  ASSERT_NE(play, nullptr);
  ASSERT_EQ(play->values.size(), 4u);
  EXPECT_EQ(play->values[2].text, "cam");
  EXPECT_EQ(play->values[3].number, -1) << "live only";
  size_t buffers = 0;
  for (const SSent& sent : rig.server.sent) {
    if (sent.type == 4 && sent.data.size() == 10 && GetU16BE(sent.data.data()) == 3) {
      EXPECT_EQ(GetU32BE(sent.data.data() + 6), 3000u);
      ++buffers;
    }
  }
  EXPECT_EQ(buffers, 2u);
}

// The server's SWF verification request (user control 26) is answered with 27 and the
// 42 bytes: 01 01, the size twice, HMAC-SHA256 of the hash keyed with the last 32 bytes of
// S1 (the digest below is Python's hmac for the fake server's S1 of 0x42 bytes). Without a
// hash, no answer goes out.
TEST(RtmpPlayer, AnswersSwfVerificationWithTheGivenHash) {
  for (bool given : {true, false}) {
    SSessionSettings settings;
    ASSERT_TRUE(ParseRtmpUrl("rtmp://h/vod/clip", settings.url));
    if (given) {
      for (size_t i = 0; i < 32; ++i) settings.swfHash[i] = static_cast<uint8_t>(i);
      settings.swfSize = 0x0001E240;  // 123456
    }
    SPlayerRig rig(settings);
    rig.server.Handshake();
    rig.server.Deliver(*rig.player);
    rig.server.UserControl(26, 0);
    rig.server.Deliver(*rig.player);
    const std::vector<uint8_t> expected =
        Cat({Bytes({0x00, 0x1b, 0x01, 0x01, 0x00, 0x01, 0xe2, 0x40, 0x00, 0x01, 0xe2, 0x40}),
             Bytes({0xd9, 0x8d, 0xab, 0x5c, 0x70, 0x3b, 0xad, 0xa4, 0xf9, 0x94, 0x7c, 0x0a, 0xdc, 0xb6, 0x02, 0x04,
                    0x36, 0xd3, 0x9b, 0x04, 0x71, 0x87, 0x32, 0x87, 0xc0, 0xb2, 0xe1, 0x51, 0x20, 0x0b, 0x30, 0xe0})});
    std::vector<std::vector<uint8_t>> answers;
    for (const SSent& sent : rig.server.sent) {
      if (sent.type == 4 && sent.data.size() >= 2 && GetU16BE(sent.data.data()) == 27) answers.push_back(sent.data);
    }
    if (given) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0], expected);
    } else {
      EXPECT_TRUE(answers.empty());
    }
    EXPECT_FALSE(rig.player->ended());
  }
}

// A sink that has all it wants ends the exchange as complete, with nothing more delivered.
TEST(RtmpPlayer, CompletesWhenTheSinkHasEnough) {
  class CEnoughSink : public CRecordingSink {
   public:
    bool hasEnough() const override { return media.size() >= 2; }
  };
  SSessionSettings settings;
  ASSERT_TRUE(ParseRtmpUrl("rtmp://h/vod/clip", settings.url));
  CManualClock clock;
  CEnoughSink sink;
  CFakeServer server;
  CRtmpPlayer player(settings, sink, clock);
  player.Start(1);
  server.Collect(player);
  server.AnswerUpToPlay(player);
  server.Status("NetStream.Play.Start");
  for (uint32_t i = 0; i < 5; ++i) server.Media(9, i * 40, 10);
  server.Deliver(player);
  ExpectOutcome(player, EEnd::kCompleted, 0, 0, "enough");
  EXPECT_EQ(sink.media.size(), 2u);
}

// Every wait ends: the handshake and each answer by the server timeout, a started stream by
// the stall timeout, which only media resets (keep-alives and notices do not), a live stream
// whose publisher left by the republish wait, a recording's StreamEOF without a status soon.
TEST(RtmpPlayer, BoundsEveryWait) {
  const auto answerConnect = [](SPlayerRig& rig) {
    rig.server.Handshake();
    rig.server.Command("_result", 1, {Null(), Info("NetConnection.Connect.Success")});
    rig.server.Deliver(*rig.player);
  };
  const auto receiving = [](SPlayerRig& rig) {
    rig.server.AnswerUpToPlay(*rig.player);
    rig.server.Status("NetStream.Play.Start");
    rig.server.Media(9, 0, 100);
    rig.server.Deliver(*rig.player);
  };
  const SScriptCase cases[] = {
      {"no handshake answer", [](SPlayerRig& rig) { rig.Wait(15000); }, EEnd::kFailed, kFailHandshake,
       kHandshakeTimeout},
      {"no connect answer",
       [](SPlayerRig& rig) {
         rig.server.Handshake();
         rig.server.Deliver(*rig.player);
         rig.Wait(15000);
       },
       EEnd::kFailed, kFailServerTimeout, kStepConnect},
      {"no createStream answer",
       [&](SPlayerRig& rig) {
         answerConnect(rig);
         rig.Wait(15000);
       },
       EEnd::kFailed, kFailServerTimeout, kStepCreateStream},
      {"no play answer",
       [](SPlayerRig& rig) {
         rig.server.AnswerUpToPlay(*rig.player);
         rig.Wait(15000);
       },
       EEnd::kFailed, kFailServerTimeout, kStepPlay},
      {"keep-alives and notices without media",
       [&](SPlayerRig& rig) {
         receiving(rig);
         for (int second = 0; second < 40 && !rig.player->ended(); ++second) {
           rig.server.UserControl(0, 1);  // StreamBegin
           rig.server.Status(second % 2 ? "NetStream.Play.Start" : "NetStream.Play.PublishNotify");
           rig.server.Deliver(*rig.player);
           rig.Wait(1000);
         }
       },
       EEnd::kFailed, kFailStalled, 30},
      {"media every 20 s, then none",
       [&](SPlayerRig& rig) {
         receiving(rig);
         for (int i = 1; i <= 5; ++i) {
           rig.Wait(20000);
           rig.server.Media(8, i * 20000, 4);
           rig.server.Deliver(*rig.player);
         }
         EXPECT_FALSE(rig.player->ended()) << "media keeps the stream alive";
         rig.Wait(30000);
       },
       EEnd::kFailed, kFailStalled, 30},
      {"live publisher gone",
       [&](SPlayerRig& rig) {
         receiving(rig);
         rig.server.UserControl(1, 1);  // StreamEOF
         rig.server.Deliver(*rig.player);
         rig.Wait(4000);
         EXPECT_FALSE(rig.player->ended()) << "within the republish wait";
         rig.Wait(1000);
       },
       EEnd::kCompleted, 0, 0},
      // nginx now and then drops the status after a recording's StreamEOF.
      {"recorded stream's end without a status",
       [&](SPlayerRig& rig) {
         receiving(rig);
         rig.server.UserControl(4, 1);  // StreamIsRecorded
         rig.server.Media(9, 40, 100);
         rig.server.UserControl(1, 1);  // StreamEOF
         rig.server.Deliver(*rig.player);
         rig.Wait(SSessionSettings().recordedEndWaitMs - 1);
         EXPECT_FALSE(rig.player->ended()) << "the status may still come";
         rig.Wait(1);
       },
       EEnd::kCompleted, 0, 0},
  };
  RunScripts(cases);
}

// What the connection does to the exchange, by phase; the first outcome stays.
TEST(RtmpPlayer, EndsByTheConnectionsFateInEachPhase) {
  const auto receiving = [](SPlayerRig& rig) {
    rig.server.AnswerUpToPlay(*rig.player);
    rig.server.Media(9, 0, 100);
    rig.server.Deliver(*rig.player);
  };
  const SScriptCase cases[] = {
      {"closed in the handshake", [](SPlayerRig& rig) { rig.player->OnClosed(); }, EEnd::kFailed, kFailHandshake,
       kHandshakeClosed},
      {"reset in the handshake", [](SPlayerRig& rig) { rig.player->OnTransportError(10054); }, EEnd::kFailed,
       kFailHandshake, 10054},
      {"another RTMP version",
       [](SPlayerRig& rig) {
         std::vector<uint8_t> reply(kHandshakeBytes, 0);
         reply[0] = 6;
         rig.player->Receive(reply.data(), reply.size());
       },
       EEnd::kFailed, kFailHandshake, kHandshakeBadVersion},
      {"closed on connect",
       [](SPlayerRig& rig) {
         rig.server.Handshake();
         rig.server.Deliver(*rig.player);
         rig.player->OnClosed();
       },
       EEnd::kFailed, kFailRejected, kRejectClosed},
      {"closed while live", [&](SPlayerRig& rig) { receiving(rig), rig.player->OnClosed(); }, EEnd::kFailed,
       kFailConnectionLost, 0},
      {"reset while receiving", [&](SPlayerRig& rig) { receiving(rig), rig.player->OnTransportError(10054); },
       EEnd::kFailed, kFailConnectionLost, 10054},
      {"closed after a recorded stream's end",
       [&](SPlayerRig& rig) {
         receiving(rig);
         rig.server.UserControl(4, 1);
         rig.server.UserControl(1, 1);
         rig.server.Deliver(*rig.player);
         rig.player->OnClosed();
       },
       EEnd::kCompleted, 0, 0},
      {"media the sink cannot store",
       [&](SPlayerRig& rig) {
         rig.sink.mediaError = 112;
         receiving(rig);
       },
       EEnd::kFailed, kFailOutputWrite, 112},
      {"stopped, then closed",
       [&](SPlayerRig& rig) {
         receiving(rig);
         rig.player->End(SOutcome::Stopped());
         rig.player->OnClosed();
         rig.server.Media(9, 40, 100);
         rig.server.Deliver(*rig.player);
         EXPECT_EQ(rig.sink.media.size(), 1u) << "nothing is delivered after the end";
         EXPECT_EQ(rig.player->pendingSize(), 0u);
       },
       EEnd::kStopped, 0, 0},
  };
  RunScripts(cases);
}

// A server that asks for unbounded memory ends the exchange with the limit it reached, after
// everything it sent before has been delivered.
TEST(RtmpPlayer, FailsWithTheLimitReachedAfterDeliveringWhatCameBefore) {
  struct SCase {
    const char* what;
    std::function<void(CFakeServer&)> attack;
    uint32_t limit;
  };
  const SCase cases[] = {
      {"an array bomb in a command",
       [](CFakeServer& server) {
         server.Command("onFCSubscribe", 0, {Null(), StrictArrayOfNulls(CAmf0Reader::kMaxValues)});
       },
       kLimitAmfValues},
      {"an array bomb in onMetaData",
       [](CFakeServer& server) {
         std::vector<uint8_t> meta;
         CAmf0Writer amf(meta);
         amf.String("onMetaData");
         amf.Value(Object({{"keyframes", StrictArrayOfNulls(CAmf0Reader::kMaxValues)}}));
         server.Send(5, 18, 1, 0, meta);
       },
       kLimitAmfValues},
      {"chunk streams announcing 16 MB each",
       [](CFakeServer& server) {
         server.SetChunkSize(1);
         for (uint32_t csid = 64; csid < 64 + 2 * CChunkReader::kMaxPartialStreams; ++csid) {
           // type-0 header, two-byte chunk stream id, 0xFFFFFF bytes of video announced, one sent
           server.Raw({0, uint8_t(csid - 64), 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0, 0x17});
         }
       },
       kLimitPartialStreams},
  };
  for (const SCase& c : cases) {
    SPlayerRig rig;
    rig.server.AnswerUpToPlay(*rig.player);
    rig.server.Status("NetStream.Play.Start");
    rig.server.Media(9, 0, 100);
    rig.server.Media(8, 10, 10);
    rig.server.Deliver(*rig.player);
    c.attack(rig.server);
    rig.server.Deliver(*rig.player);
    ExpectOutcome(*rig.player, EEnd::kFailed, kFailLimit, c.limit, c.what);
    EXPECT_EQ(rig.sink.media.size(), 2u) << c.what;
    EXPECT_TRUE(rig.sink.scripts.empty()) << c.what;
  }
}

}  // namespace
}  // namespace zarn
