// The downloader's send-RTMP request, relayed synchronously to the host.
//
//   downloader                          item (server thread)                 host
//   1000 "/socket s /packettype t
//         /buffersize b /value "hex""  -> decode hex ------------------->   sendRtmpPacket(...)
//                                                                  r  <-   answer bytes in response
//   1000 "/value "<hex of r bytes>""  <-  or "ignored" (r < 0), "error" (r too large), "ok"
//
// Runs on the item's callback-pipe server thread; the response buffer belongs to that thread.
#pragma once

#include "zarnlib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::item {

// The largest answer whose reply "/value "<2r digits>"" still fits one frame.
size_t maxRelayedAnswerBytes();

// Handles one request text and returns the reply text; empty means the caller's default "ok".
// callback may be null (then nothing is asked). response holds responseCapacity bytes.
std::wstring relaySendRtmp(uint64_t id, hrtmp::ISendRtmpPacketCallback* callback, const std::wstring& request,
                           uint8_t* response, uint32_t responseCapacity);

}  // namespace qvl::item
