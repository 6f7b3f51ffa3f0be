#include "rtmp/rtmpt_tunnel.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// Gives the tunnel one answer body for the request just made; returns the RTMP bytes in it.
std::string Answer(CRtmptTunnel& tunnel, const std::string& body, ERtmptAnswer expected = ERtmptAnswer::kOk,
                   int status = 200) {
  std::string rtmp;
  // In two pieces, as the network may hand it out.
  const size_t half = body.size() / 2;
  for (const std::string& piece : {body.substr(0, half), body.substr(half)}) {
    size_t offset = 0;
    tunnel.OnAnswerBody(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), offset);
    rtmp += piece.substr(offset);
  }
  EXPECT_EQ(tunnel.OnAnswerDone(status), expected);
  return rtmp;
}

std::string FirstLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

TEST(RtmptTunnel, OpensASessionAndNumbersItsRequests) {
  CRtmptTunnel tunnel("h:80", "");
  EXPECT_EQ(FirstLine(tunnel.RequestHead(ERtmptCommand::kIdent, 1)), "POST /fcs/ident2 HTTP/1.1");
  Answer(tunnel, "<html>not found</html>", ERtmptAnswer::kOk, 404);
  const std::string open = tunnel.RequestHead(ERtmptCommand::kOpen, 1);
  EXPECT_EQ(FirstLine(open), "POST /open/1 HTTP/1.1");
  EXPECT_NE(open.find("\r\nHost: h:80\r\n"), std::string::npos);
  EXPECT_NE(open.find("\r\nContent-Type: application/x-fcs\r\n"), std::string::npos);
  EXPECT_NE(open.find("\r\nContent-Length: 1\r\n\r\n"), std::string::npos);
  EXPECT_EQ(Answer(tunnel, "a1b2\n"), "");
  ASSERT_TRUE(tunnel.open());
  EXPECT_EQ(tunnel.session(), "a1b2");
  EXPECT_EQ(FirstLine(tunnel.RequestHead(ERtmptCommand::kSend, 1537)), "POST /send/a1b2/1 HTTP/1.1");
  EXPECT_NE(tunnel.RequestHead(ERtmptCommand::kIdle, 1).find("POST /idle/a1b2/2 "), std::string::npos);
  EXPECT_NE(tunnel.RequestHead(ERtmptCommand::kClose, 1).find("POST /close/a1b2/3 "), std::string::npos);
}

TEST(RtmptTunnel, AProxyTargetGoesBeforeThePath) {
  CRtmptTunnel tunnel("h:8080", "http://h:8080");
  EXPECT_EQ(FirstLine(tunnel.RequestHead(ERtmptCommand::kOpen, 1)), "POST http://h:8080/open/1 HTTP/1.1");
}

TEST(RtmptTunnel, SessionIdMustBeAPlainWord) {
  for (const char* bad : {"", "\n", "../../x", "a/b", "a b", "id\r\nX-Injected: 1", "..",
                          "0123456789012345678901234567890123456789012345678901234567890123456789"}) {
    CRtmptTunnel tunnel("h:80", "");
    tunnel.RequestHead(ERtmptCommand::kOpen, 1);
    Answer(tunnel, std::string(bad) + "\n", ERtmptAnswer::kBadSession);
    EXPECT_FALSE(tunnel.open()) << bad;
  }
  // An endless open answer is cut at the bound, not kept.
  CRtmptTunnel tunnel("h:80", "");
  tunnel.RequestHead(ERtmptCommand::kOpen, 1);
  Answer(tunnel, std::string(1 << 20, '7'), ERtmptAnswer::kBadSession);
  CRtmptTunnel refused("h:80", "");
  refused.RequestHead(ERtmptCommand::kOpen, 1);
  Answer(refused, "1\n", ERtmptAnswer::kHttpStatus, 503);
}

TEST(RtmptTunnel, StripsTheIntervalAndPollsByItsOwnSchedule) {
  CRtmptTunnel tunnel("h:80", "");
  tunnel.RequestHead(ERtmptCommand::kOpen, 1);
  Answer(tunnel, "7\n");
  // Data: poll again at once, whatever the server's interval byte says.
  tunnel.RequestHead(ERtmptCommand::kIdle, 1);
  EXPECT_EQ(Answer(tunnel, std::string("\x21") + "rtmp bytes"), "rtmp bytes");
  EXPECT_EQ(tunnel.lastInterval(), 0x21);
  EXPECT_EQ(tunnel.pollDelayMs(), 0u);
  // Empty answers, a zero interval among them: the wait grows to its bound and stays there.
  uint32_t last = 0;
  for (int i = 0; i < 10; ++i) {
    tunnel.RequestHead(ERtmptCommand::kIdle, 1);
    EXPECT_EQ(Answer(tunnel, std::string(1, '\0')), "");
    EXPECT_GE(tunnel.pollDelayMs(), last == 0 ? CRtmptTunnel::kFirstIdleMs : last);
    last = tunnel.pollDelayMs();
  }
  EXPECT_EQ(last, CRtmptTunnel::kMaxIdleMs);
  // An answer without even the interval byte counts as empty.
  tunnel.RequestHead(ERtmptCommand::kIdle, 1);
  EXPECT_EQ(Answer(tunnel, ""), "");
  EXPECT_EQ(tunnel.pollDelayMs(), CRtmptTunnel::kMaxIdleMs);
  // After a send the answer to it is near: the wait starts short again.
  tunnel.RequestHead(ERtmptCommand::kSend, 10);
  Answer(tunnel, std::string(1, '\x01'));
  EXPECT_EQ(tunnel.pollDelayMs(), CRtmptTunnel::kFirstIdleMs);
  // A forgotten session is the server's end of the connection; other statuses are refusals.
  tunnel.RequestHead(ERtmptCommand::kIdle, 1);
  Answer(tunnel, "", ERtmptAnswer::kSessionGone, 404);
  tunnel.RequestHead(ERtmptCommand::kIdle, 1);
  Answer(tunnel, "", ERtmptAnswer::kHttpStatus, 500);
}

}  // namespace
}  // namespace zarn
