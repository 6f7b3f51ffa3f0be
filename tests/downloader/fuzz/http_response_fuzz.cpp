// libFuzzer target: what an RTMPT server or an HTTP proxy answers, read the way the tunnel
// reads it: the first byte chooses the input's piece size and the body room per call, the rest
// is the server's bytes, answer after answer on one connection. Checked beyond the sanitizers:
// every call takes input or ends the answer (no loop without progress), body pieces stay
// within the room asked for, and the tunnel's session id, when one is taken, is a plain word.
#include "rtmp/http_response.h"
#include "rtmp/rtmpt_tunnel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (data[0] & 0x0f) + 1;
  const size_t room = ((data[0] >> 4) + 1) * 7;
  ++data;
  --size;
  zarn::CHttpResponseParser parser;
  zarn::CRtmptTunnel tunnel("h:80", "");
  tunnel.RequestHead(zarn::ERtmptCommand::kOpen, 1);
  size_t at = 0;
  while (at < size) {
    size_t end = at + piece < size ? at + piece : size;
    while (at < end) {
      size_t used = 0;
      const uint8_t* body = nullptr;
      size_t bodySize = 0;
      const auto status = parser.Parse(data + at, end - at, room, used, body, bodySize);
      if (used > end - at || bodySize > room) std::abort();
      if (status == zarn::CHttpResponseParser::EStatus::kBody) {
        if (body < data + at || body + bodySize > data + at + used) std::abort();
        size_t offset = 0;
        tunnel.OnAnswerBody(body, bodySize, offset);
        if (offset > bodySize) std::abort();
      }
      at += used;
      if (status == zarn::CHttpResponseParser::EStatus::kMalformed) return 0;
      if (status == zarn::CHttpResponseParser::EStatus::kDone) {
        tunnel.OnAnswerDone(parser.status());
        if (tunnel.open() && !zarn::CRtmptTunnel::IsValidSessionId(tunnel.session())) std::abort();
        tunnel.RequestHead(tunnel.open() ? zarn::ERtmptCommand::kIdle : zarn::ERtmptCommand::kOpen, 1);
        parser.Reset();
        continue;
      }
      if (status == zarn::CHttpResponseParser::EStatus::kNeedMore && used == 0 && at < end) std::abort();
      if (status == zarn::CHttpResponseParser::EStatus::kBody && used == 0) std::abort();
    }
  }
  parser.OnConnectionClosed();
  return 0;
}
