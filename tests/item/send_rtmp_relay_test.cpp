// The send-RTMP request (type 1000) as the item answers it: packet decoding, the call into
// the host and the four answers.
#include "ipc/frame.h"
#include "ipc/hex.h"
#include "item/download_item.h"
#include "item_test_support.h"
#include "log_capture.h"
#include "logger/log_level.h"
#include "recording_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qvl::itemtest {
namespace {

using qvl::item::CDownloadItem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint64_t kId = 0x100000005ull;  // the host must get all 64 bits
constexpr uint16_t kSendRtmp = qvl::ipc::REQ_TYPE_SEND_RTMP;

// bufferSize carries the key together with its value, such as "/buffersize 8". An empty string
// therefore leaves the key out of the request, with only a double space in its place.
std::wstring rtmpRequest(const std::wstring& value, const std::wstring& bufferSize) {
  return L"/socket 7 /packettype 20 " + bufferSize + L" /value \"" + value + L"\"";
}

using SendRtmpRelay = ItemRequestTest<kId>;

struct HexCase {
  std::wstring value;
  std::vector<uint8_t> packet;
};

TEST_F(SendRtmpRelay, PacketIsDecodedFromHexAndPassedToTheHost) {
  const HexCase cases[] = {
      {L"0A0B0C", {0x0A, 0x0B, 0x0C}},
      {L"0a 0b", {0x0A, 0x0B}},
      {L"0 A", {0x0A}},
      {L"ABC", {0xAB}},  // a lone last digit is dropped
      {L"", {}},
  };
  // Result 0 with no bytes is an accepted but empty answer, which is why each case expects the
  // reply /value "".
  callback.setRtmpAnswer(0, {});
  for (const HexCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    // The cases share the fixture's callback and its calls pile up, so each case checks for one
    // more than before.
    const size_t before = callback.rtmpCalls().size();
    const SReply reply = sendRequest(item, kSendRtmp, rtmpRequest(c.value, L"/buffersize 8"));
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.type, kSendRtmp);
    EXPECT_EQ(reply.text, L"/value \"\"");
    const auto calls = callback.rtmpCalls();
    ASSERT_EQ(calls.size(), before + 1);
    const SRtmpCall& call = calls.back();
    EXPECT_EQ(call.id, kId);
    EXPECT_EQ(call.socket, 7);
    EXPECT_EQ(call.packetType, 20);
    EXPECT_EQ(call.packet, c.packet);
    // An empty packet must reach the host as a null pointer, not as a pointer to zero bytes.
    EXPECT_EQ(call.dataIsNull, c.packet.empty());
    // The capacity offered to the host is the fixed frame buffer size, not the 8 named in the
    // request.
    EXPECT_EQ(call.responseCapacity, qvl::ipc::kFrameBufferSize);
  }
}

TEST_F(SendRtmpRelay, InvalidHexIsAnsweredOkWithoutAskingTheHost) {
  // Z is no hex digit. The requester still gets "ok", so the error line in the log is what reveals
  // the failure.
  const SReply reply = sendRequest(item, kSendRtmp, rtmpRequest(L"ZZ", L"/buffersize 8"));
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.type, kSendRtmp);
  EXPECT_EQ(reply.text, L"ok");
  EXPECT_THAT(callback.rtmpCalls(), IsEmpty());
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError),
              ElementsAreArray({itemLine(kId, L". 'Send RTMP'-callback. Received packet content is invalid (HEX).")}));
}

TEST_F(SendRtmpRelay, WithoutCallbackTheRequestIsAnsweredOk) {
  // The fixture's item already has callbacks, so this test needs a second one without them. It
  // shares the id, which keeps itemLine() usable.
  CDownloadItem bare(kId);
  const SReply reply = sendRequest(bare, kSendRtmp, rtmpRequest(L"0A", L"/buffersize 8"));
  EXPECT_EQ(reply.type, kSendRtmp);
  EXPECT_EQ(reply.text, L"ok");
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelTrace),
              Contains(itemLine(kId,
                                L". Callback (try to send RTMP) has been received. Stream: 7. Packet: 20. "
                                L"Buffer size: 8. Value: 0A")));
}

struct AnswerCase {
  const char* name;
  std::wstring bufferSize;  // the key and its value, or nothing
  int32_t result;
  size_t answerBytes;  // the host writes 0x01 0x02 ... (mod 256)
  std::wstring reply;  // "" stands for "/value" with the hex of the answer
};

std::vector<uint8_t> answerBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The cast wraps the values: index 254 gives 0xFF and index 255 gives 0x00.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST_F(SendRtmpRelay, HostResultChoosesTheAnswer) {
  // A negative result means ignored, and a result above /buffersize means error. A missing
  // /buffersize acts as 0: one byte is too many, none is accepted. The last two cases straddle the
  // frame limit: 16378 bytes make 32756 hex digits, and the 9 characters of /value "" bring the
  // text to 32765, which fits; one byte more makes 32767, which does not.
  const AnswerCase cases[] = {
      {"declined", L"/buffersize 8", -1, 0, L"ignored"},
      {"empty answer", L"/buffersize 8", 0, 0, L""},
      {"three bytes", L"/buffersize 3", 3, 3, L""},
      {"over buffersize", L"/buffersize 8", 10, 10, L"error"},
      {"at buffersize", L"/buffersize 10", 10, 10, L""},
      {"no buffersize, one byte", L"", 1, 1, L"error"},
      {"no buffersize, nothing", L"", 0, 0, L""},
      {"over capacity", L"/buffersize 70000", 65536, 65535, L"error"},
      {"largest that fits a frame", L"/buffersize 65535", 16378, 16378, L""},
      {"too long for a frame", L"/buffersize 65535", 16379, 16379, L"error"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = answerBytes(c.answerBytes);
    callback.setRtmpAnswer(c.result, bytes);
    const SReply reply = sendRequest(item, kSendRtmp, rtmpRequest(L"0A0B", c.bufferSize));
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.type, kSendRtmp);
    const std::wstring expected =
        c.reply.empty() ? L"/value \"" + qvl::ipc::hexEncode(bytes.data(), bytes.size()) + L"\"" : c.reply;
    EXPECT_EQ(reply.text, expected);
    EXPECT_NE(qvl::ipc::FrameSize(reply.text.size()), 0u) << "every answer must fit one frame";
  }
  // The host is asked once in each case, even where the answer is an error, since the limits apply
  // to what it returned.
  EXPECT_EQ(callback.rtmpCalls().size(), std::size(cases));
}

TEST_F(SendRtmpRelay, AnswersAreLoggedAtTheirLevels) {
  // The three requests are declined, over the limit (10 against 8) and accepted, in that order.
  callback.setRtmpAnswer(-1, {});
  sendRequest(item, kSendRtmp, rtmpRequest(L"0A", L"/buffersize 8"));
  callback.setRtmpAnswer(10, answerBytes(10));
  sendRequest(item, kSendRtmp, rtmpRequest(L"0A", L"/buffersize 8"));
  callback.setRtmpAnswer(3, {0x01, 0x02, 0xFF});
  sendRequest(item, kSendRtmp, rtmpRequest(L"0A", L"/buffersize 8"));

  // The info and error lists must match exactly, so a request logged at a wrong level fails the
  // test. Trace is only searched, as it may hold other lines too.
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelInfo),
              ElementsAreArray({itemLine(kId, L". 'Send RTMP'-callback. Callback has been ignored.")}));
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError),
              ElementsAreArray({itemLine(kId, L". 'Send RTMP'-callback. Failed to request the new packet. Res: 10")}));
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelTrace),
              Contains(itemLine(kId, L". 'Send RTMP'-callback. Response: /value \"0102FF\"")));
}

}  // namespace
}  // namespace qvl::itemtest
