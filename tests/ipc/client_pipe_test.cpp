/*
 * Runs CClientPipe against a peer process that serves the command pipe from a scripted list of
 * answers. The fixture's serve starts that peer, waits until its pipe exists and connects; each
 * Transact then uses up the next answer in the list, so the calls must follow the script's order.
 * The tests look at both ends: the status and reply outputs on the client side, and the REQ lines
 * the peer prints for the bytes that really arrived.
 */
#include "ipc/client_pipe.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "peer_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvl::ipc {
namespace {

// The process id keeps test programs running side by side apart, and the counter gives each test a
// pipe of its own, so a peer still shutting down cannot clash with the next test.
std::wstring NextCommandPipeName() {
  static std::atomic<uint64_t> next{5000};
  return CommandPipeName(::GetCurrentProcessId(), next++);
}

class ClientPipeTest : public ::testing::Test {
 protected:
  // Starts the peer serving the command pipe with the given answers and connects to it.
  void serve(const std::wstring& answers) {
    ASSERT_TRUE(peer_.start(L"serve " + name_ + L" " + answers));
    // The peer prints READY only after creating the pipe; connecting earlier could fail with
    // ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(peer_.waitLine("READY"), "READY");
    ASSERT_EQ(client_.Connect(name_, peer_.processId()), 0u);
    ASSERT_TRUE(client_.isConnected());
  }

  std::wstring name_ = NextCommandPipeName();
  PeerProcess peer_;
  CClientPipe client_;
  // Start values that no answer in these tests carries, so an output that Transact left alone can
  // be told from one it wrote.
  uint16_t replyType_ = 77;
  std::wstring replyText_ = L"junk";
};

TEST_F(ClientPipeTest, TransactBeforeConnectSendsNothing) {
  EXPECT_EQ(client_.Transact(CMD_TYPE_STOP, L"/stop", replyType_, replyText_), kClientNotConnected);
  EXPECT_EQ(replyType_, 77);
  EXPECT_EQ(replyText_, L"junk");
}

// A failed open must leave the client reusable: the same object connects once the peer has created
// the pipe.
TEST_F(ClientPipeTest, ConnectTriesAgainAfterAFailedOpen) {
  EXPECT_EQ(client_.Connect(name_, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // no pipe yet
  EXPECT_FALSE(client_.isConnected());
  serve(L"echo");
  EXPECT_EQ(client_.Connect(name_, 0), 0u);  // already connected: nothing opened
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"hello", replyType_, replyText_), 0u);
  EXPECT_EQ(replyType_, CMD_TYPE_CUSTOM);
  EXPECT_EQ(replyText_, L"hello");
}

// The open itself succeeds here. Only the comparison of the serving process with the expected id,
// our own instead of the peer's, makes Connect give the pipe up.
TEST_F(ClientPipeTest, PipeServedByAnotherProcessIsClosedUnused) {
  ASSERT_TRUE(peer_.start(L"serve " + name_ + L" echo"));
  ASSERT_EQ(peer_.waitLine("READY"), "READY");
  EXPECT_EQ(client_.Connect(name_, ::GetCurrentProcessId()), kClientWrongServer);  // we do not serve it
  EXPECT_FALSE(client_.isConnected());
  EXPECT_EQ(client_.Transact(CMD_TYPE_STOP, L"/stop", replyType_, replyText_), kClientNotConnected);
  // The peer saw its client leave without a single frame.
  EXPECT_EQ(peer_.waitExit(), 0);
  EXPECT_TRUE(peer_.linesAfterExit("REQ ").empty());
}

TEST_F(ClientPipeTest, StopCommandIsTheFourteenByteFrame) {
  // The answer reads as type 3 (0300), length 4 (0400), both low byte first, then the units 006F
  // 006B, high byte first. The request has a 4-byte header and five 2-byte units, which makes 14
  // bytes.
  serve(L"a:03000400006F006B");
  EXPECT_EQ(client_.Transact(CMD_TYPE_STOP, L"/stop", replyType_, replyText_), 0u);
  EXPECT_EQ(peer_.waitLine("REQ "), "REQ 03000A00002F00730074006F0070");
  EXPECT_EQ(replyType_, 3);
  EXPECT_EQ(replyText_, L"ok");
}

TEST_F(ClientPipeTest, TextsUpToTheFrameLimitAreSent) {
  serve(L"echo");
  const std::wstring tooLong(kMaxFrameTextUnits + 1, L'\u20ac');
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, tooLong, replyType_, replyText_), kClientTextTooLong);
  EXPECT_EQ(replyText_, L"junk");

  const std::wstring longest(kMaxFrameTextUnits, L'\u20ac');
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, longest, replyType_, replyText_), 0u);
  EXPECT_EQ(replyText_, longest);
  // The first request the peer saw is the 65534-byte one: the refused text sent nothing.
  const std::string request = peer_.waitLine("REQ ");
  // "REQ " takes 4 characters and each of the 65534 bytes two hex digits, 131072 characters in
  // all.
  EXPECT_EQ(request.size(), 4 + 2 * 65534u);
  EXPECT_EQ(request.substr(4, 8), "1027FAFF");  // type 10000, length 65530
}

// A malformed answer clears the text but keeps the type, and it does not end the connection: the
// last case still succeeds on the same pipe.
TEST_F(ClientPipeTest, AnswersAreCheckedForForm) {
  struct Case {
    const wchar_t* answer;
    DWORD status;
    uint16_t type;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"a:", 0, 77, L""},                                         // empty answer: type kept
      {L"a:010000", kClientBadAnswer, 77, L""},                    // shorter than a header
      {L"a:03000A00006F006B006F006B", kClientBadAnswer, 77, L""},  // length 10, 12 bytes came
      {L"a:03000400006F006B", 0, 3, L"ok"},
  };
  // The spaces split the script into one peer argument per answer, in the order in which the
  // second loop sends its requests.
  std::wstring answers;
  for (const Case& c : cases) answers += std::wstring(c.answer) + L" ";
  serve(answers);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << std::string(c.answer, c.answer + wcslen(c.answer)));
    replyType_ = 77;
    replyText_ = L"junk";
    EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"x", replyType_, replyText_), c.status);
    EXPECT_EQ(replyType_, c.type);
    EXPECT_EQ(replyText_, c.text);
  }
}

TEST_F(ClientPipeTest, AnswerLongerThanTheBufferIsDroppedWhole) {
  // 70000 bytes exceed what one frame can hold. In message mode a short read leaves the remainder
  // in the pipe, so the client has to drain it before the next exchange.
  serve(L"big:70000 echo");
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"first", replyType_, replyText_), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(replyText_, L"junk");
  // The rest of the long answer is not taken for the next one.
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"second", replyType_, replyText_), 0u);
  EXPECT_EQ(replyText_, L"second");
}

// When "second" arrives, the peer sends the echo of "first" and then that of "second", so the
// client must discard one answer. "third" shows that requests and answers are in step again
// afterwards.
TEST_F(ClientPipeTest, UnansweredExchangeTimesOutAndItsLateAnswerIsNotTakenForTheNext) {
  // The peer holds back the first answer until the second command has arrived.
  serve(L"defer echo echo");
  const ULONGLONG begin = ::GetTickCount64();
  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"first", replyType_, replyText_), static_cast<DWORD>(WAIT_TIMEOUT));
  // The 100 ms of slack allow for the coarse steps of GetTickCount64.
  EXPECT_GE(::GetTickCount64() - begin, kTransactTimeoutMs - 100);
  EXPECT_EQ(replyText_, L"junk");

  EXPECT_EQ(client_.Transact(CMD_TYPE_CUSTOM, L"second", replyType_, replyText_), 0u);
  EXPECT_EQ(replyText_, L"second");
  EXPECT_EQ(client_.Transact(CMD_TYPE_STOP, L"third", replyType_, replyText_), 0u);
  EXPECT_EQ(replyType_, CMD_TYPE_STOP);
  EXPECT_EQ(replyText_, L"third");
}

// Two threads share one client, and a frame carries nothing that names its sender, so an answer
// can reach the right caller only if the exchanges do not interleave. The tag letter and the
// number make every text unique, which exposes any swap.
TEST_F(ClientPipeTest, ConcurrentExchangesEachGetTheirOwnAnswer) {
  serve(L"echo-all");
  std::atomic<int> mismatches{0};
  auto exchange = [&](wchar_t tag) {
    for (int i = 0; i < 25; ++i) {
      const std::wstring text = std::wstring(200, tag) + std::to_wstring(i);
      // Locals, because the fixture's reply fields would be written by both threads at once.
      uint16_t type = 0;
      std::wstring reply;
      if (client_.Transact(CMD_TYPE_CUSTOM, text, type, reply) != 0 || reply != text) ++mismatches;
    }
  };
  std::thread a(exchange, L'a');
  std::thread b(exchange, L'b');
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qvl::ipc
