// libFuzzer target: the whole player, from the handshake through play to the end, fed a
// server's bytes with the clock driven by the input, writing an FLV file into memory as the
// downloader does. Input: records
//   op(1) & 3 == 0: length(2) | bytes from the server
//   op(1) & 3 == 1: the clock moves on by (op >> 2) * 500 ms
//   op(1) & 3 == 2: the connection closes (op >> 2 == 0) or fails with a socket error
//   op(1) & 3 == 3: the bytes the player queued are sent (the rest of the time they pile up)
// Checked beyond the sanitizers: the player ends with one outcome and queues nothing after.
#include "flv/flv_writer.h"
#include "memory_sink.h"
#include "rtmp/rtmp_player.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CInputClock : public zarn::IClock {
 public:
  uint64_t nowMs() const override { return now; }
  uint64_t now = 0;
};

class CFileSink : public zarn::IPlayerSink {
 public:
  CFileSink() : writer_(file_) {}
  uint32_t OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) override {
    return writer_.WriteMedia(type, timestamp, data, size);
  }
  uint32_t OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) override {
    return writer_.WriteScript(timestamp, data, size);
  }
  void Finish() { writer_.Finish(); }

 private:
  zarn::CMemorySink file_;
  zarn::CFlvWriter writer_;
};

zarn::SSessionSettings Settings() {
  zarn::SSessionSettings settings;
  zarn::ParseRtmpUrl("rtmp://user:pw@127.0.0.1/vod/clip", settings.url);
  settings.stallTimeoutMs = 30000;
  // The optional exchanges too: FCSubscribe and the SWF verification answer.
  settings.subscribe = "clip";
  settings.swfSize = 1000;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zarn::SSessionSettings settings = Settings();
  CInputClock clock;
  CFileSink sink;
  zarn::CRtmpPlayer player(settings, sink, clock);
  player.Start(1);
  for (size_t at = 0; at < size && !player.ended();) {
    const uint8_t op = data[at++];
    switch (op & 3) {
      case 0: {
        if (size - at < 2) return 0;
        size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        player.Receive(data + at, length);
        at += length;
        break;
      }
      case 1:
        clock.now += uint64_t(op >> 2) * 500;
        player.Tick();
        break;
      case 2:
        if (op >> 2 == 0) {
          player.OnClosed();
        } else {
          player.OnTransportError(10054);
        }
        break;
      case 3:
        player.DropPending(player.pendingSize());
        break;
    }
  }
  player.End(zarn::SOutcome::Stopped());
  if (!player.ended() || player.pendingSize() != 0) std::abort();
  sink.Finish();
  return 0;
}
