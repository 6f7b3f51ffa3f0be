/*
 * Turns one request text into one synchronous host callback and the callback's signed result into
 * a reply text. The arguments are parsed and the hex value decoded before the host is asked, and
 * its result then passes the sign, size and frame checks in turn before any answer byte is
 * encoded.
 */
#include "item/send_rtmp_relay.h"

#include "ipc/frame.h"
#include "ipc/hex.h"
#include "ipc/request_args.h"
#include "logger/log.h"

#include <vector>

namespace qvl::item {
namespace {

constexpr const wchar_t* kTag = L"Item";
constexpr const wchar_t* kValuePrefix = L"/value \"";  // the reply is kValuePrefix, digits, '"'
constexpr size_t kValueFrameUnits = 9;                 // "/value " and the two quotes

}  // namespace

// Each byte takes two hex digits, and the division rounds down: a limit of 20 units would leave 11
// for digits, so 5 bytes.
size_t maxRelayedAnswerBytes() { return (qvl::ipc::kMaxFrameTextUnits - kValueFrameUnits) / 2; }

std::wstring relaySendRtmp(uint64_t id, hrtmp::ISendRtmpPacketCallback* callback, const std::wstring& request,
                           uint8_t* response, uint32_t responseCapacity) {
  const qvl::ipc::CRequestArgs args(request);
  const int32_t socket = args.getInt(L"socket");
  const int32_t packetType = args.getInt(L"packettype");
  const int32_t bufferSize = args.getInt(L"buffersize");
  const std::wstring value = args.getText(L"value");
  LOG_TRACE(kTag) << L"ID-" << id << L". Callback (try to send RTMP) has been received" << L". Stream: " << socket
                  << L". Packet: " << packetType << L". Buffer size: " << bufferSize << L". Value: " << value;
  if (callback == nullptr) return std::wstring();

  std::vector<uint8_t> packet;
  // Bad hex ends here, before the host is called, and gives the same empty reply as a null
  // callback.
  if (!qvl::ipc::hexDecode(value, packet)) {
    LOG_ERROR(kTag) << L"ID-" << id << L". 'Send RTMP'-callback. Received packet content is invalid (HEX).";
    return std::wstring();
  }

  // The host is told responseCapacity, not the downloader's bufferSize, so an answer within the
  // first can still exceed the second.
  const int32_t result =
      callback->sendRtmpPacket(response, id, socket, packetType, static_cast<uint32_t>(packet.size()),
                               packet.empty() ? nullptr : packet.data(), responseCapacity);
  // Must come before the unsigned casts below: -1 would become 4294967295 and be answered as
  // "error".
  if (result < 0) {
    LOG_INFO(kTag) << L"ID-" << id << L". 'Send RTMP'-callback. Callback has been ignored.";
    return L"ignored";
  }
  if (result > bufferSize || static_cast<uint32_t>(result) > responseCapacity) {
    LOG_ERROR(kTag) << L"ID-" << id << L". 'Send RTMP'-callback. Failed to request the new packet. Res: " << result;
    return L"error";
  }
  // An answer this long cannot be framed; the downloader would wait for ever for a reply
  // that the server drops, so it is refused instead.
  if (static_cast<size_t>(result) > maxRelayedAnswerBytes()) {
    LOG_ERROR(kTag) << L"ID-" << id << L". 'Send RTMP'-callback. Response is too long for the pipe. Res: " << result;
    return L"error";
  }

  // A result of 0 gives an empty quoted value, not an empty reply.
  std::wstring reply = kValuePrefix + qvl::ipc::hexEncode(response, static_cast<size_t>(result)) + L"\"";
  LOG_TRACE(kTag) << L"ID-" << id << L". 'Send RTMP'-callback. " << L"Response: " << reply;
  return reply;
}

}  // namespace qvl::item
