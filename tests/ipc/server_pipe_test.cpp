#include "ipc/server_pipe.h"

#include "ipc/frame.h"
#include "ipc/hex.h"
#include "ipc/pipe_names.h"
#include "peer_process.h"
#include "sys/unique_handle.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace qvl::ipc {
namespace {

std::wstring NextPipeName() {
  static std::atomic<uint64_t> next{1000};
  return CallbackPipeName(::GetCurrentProcessId(), next++);
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Hex of one frame, as the peer takes it on its command line.
std::string FrameHex(uint16_t type, const std::wstring& text) {
  std::vector<uint8_t> frame(kFrameBufferSize);
  const size_t size = EncodeFrame(type, text, frame.data());
  const std::wstring hex = hexEncode(frame.data(), size);
  return std::string(hex.begin(), hex.end());
}

struct Failure {
  char kind;  // 'c'onnect, 'r'ead, 'w'rite
  DWORD error;
};

// Records what the server reports; answers every request by `reply` (default: the request's
// type and "ok").
class RecordingCallback : public IServerPipeCallback {
 public:
  std::function<bool(uint16_t, const std::wstring&, uint16_t&, std::wstring&)> reply =
      [](uint16_t type, const std::wstring&, uint16_t& replyType, std::wstring& replyText) {
        replyType = type;
        replyText = L"ok";
        return true;
      };

  bool onPipeRequest(uint32_t connection, uint16_t type, const std::wstring& request, uint16_t& replyType,
                     std::wstring& replyText) override {
    EXPECT_EQ(connection, 1u);
    EXPECT_EQ(replyType, 0);
    EXPECT_TRUE(replyText.empty());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({type, request});
      changed_.notify_all();
    }
    return reply(type, request, replyType, replyText);
  }
  void onPipeConnectFailed(uint32_t, DWORD error) override { record({'c', error}); }
  void onPipeReadFailed(uint32_t, DWORD error) override { record({'r', error}); }
  void onPipeWriteFailed(uint32_t, DWORD error) override { record({'w', error}); }
  void onPipeClientRejected(uint32_t, DWORD processId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rejected_.push_back(processId);
  }
  std::vector<DWORD> rejected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
  }

  // The first failure, waiting up to timeoutMs for one; kind 0 when none came.
  Failure waitFailure(DWORD timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !failures_.empty(); });
    return failures_.empty() ? Failure{0, 0} : failures_.front();
  }
  // True once count requests have arrived, waiting up to timeoutMs.
  bool waitRequests(size_t count, DWORD timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
  }
  size_t failureCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_.size();
  }
  std::vector<std::pair<uint16_t, std::wstring>> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void record(Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(failure);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Failure> failures_;
  std::vector<std::pair<uint16_t, std::wstring>> requests_;
  std::vector<DWORD> rejected_;
};

class ServerPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = NextPipeName();
    ASSERT_EQ(server_.Create(name_, &callback_), 0u);
  }
  // Starts the peer as a client of our pipe with the given actions.
  void startClient(const std::string& actions) {
    ASSERT_TRUE(peer_.start(L"client " + name_ + L" " + Wide(actions)));
    server_.AcceptClient(peer_.processId());
  }

  std::wstring name_;
  RecordingCallback callback_;
  CServerPipe server_;
  PeerProcess peer_;
};

TEST_F(ServerPipeTest, AnswersBackToBackRequestsInOrderWithTheChosenTypes) {
  callback_.reply = [](uint16_t type, const std::wstring& request, uint16_t& replyType, std::wstring& replyText) {
    replyType = static_cast<uint16_t>(type + 100);
    replyText = L"re:" + request;
    return true;
  };
  const std::wstring accented = L"\u00e9\u20ac";
  startClient("w:" + FrameHex(26, accented) + " w:" + FrameHex(27, L"") + " r r");

  const auto answers = peer_.linesAfterExit("ANS ");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "ANS " + FrameHex(126, L"re:" + accented));
  EXPECT_EQ(answers[1], "ANS " + FrameHex(127, L"re:"));
  // The accented text travelled high byte first: 00 E9 20 AC.
  EXPECT_NE(answers[0].find("00E920AC"), std::string::npos);
  const auto requests = callback_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::make_pair(uint16_t{26}, accented));
  EXPECT_EQ(requests[1], std::make_pair(uint16_t{27}, std::wstring()));
}

TEST_F(ServerPipeTest, OddLengthDropsTheLastByte) {
  // Type 5, length 3: one whole unit 'A' and a stray byte.
  startClient("w:050003000041FF r");
  EXPECT_EQ(peer_.waitLine("ANS "), "ANS " + FrameHex(5, L"ok"));
  const auto requests = callback_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].second, L"A");
}

TEST_F(ServerPipeTest, ReplyTooLongForAFrameIsSkippedAndTheNextRequestServed) {
  callback_.reply = [](uint16_t type, const std::wstring&, uint16_t& replyType, std::wstring& replyText) {
    replyType = type;
    replyText.assign(type == 1 ? kMaxFrameTextUnits + 1 : kMaxFrameTextUnits, L'x');
    return true;
  };
  startClient("w:" + FrameHex(1, L"") + " w:" + FrameHex(2, L"") + " r");
  const auto answers = peer_.linesAfterExit("ANS ");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], "ANS " + FrameHex(2, std::wstring(kMaxFrameTextUnits, L'x')));
  EXPECT_EQ(answers[0].size(), 4 + 2 * (kFrameBufferSize - 1));  // a 65534-byte frame
}

TEST_F(ServerPipeTest, RequestRefusedByTheCallbackGetsNoAnswer) {
  callback_.reply = [](uint16_t type, const std::wstring&, uint16_t& replyType, std::wstring& replyText) {
    replyType = type;
    replyText = L"ok";
    return type != 7;
  };
  startClient("w:" + FrameHex(7, L"") + " w:" + FrameHex(8, L"") + " r");
  const auto answers = peer_.linesAfterExit("ANS ");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], "ANS " + FrameHex(8, L"ok"));
}

struct ShortFrameCase {
  const char* what;
  const char* message;
};

class ServerPipeShortFrameTest : public ServerPipeTest, public ::testing::WithParamInterface<ShortFrameCase> {};

TEST_P(ServerPipeShortFrameTest, IsAReadFailureWithInvalidData) {
  startClient(std::string("w:") + GetParam().message + " hold");
  const Failure failure = callback_.waitFailure();
  EXPECT_EQ(failure.kind, 'r');
  EXPECT_EQ(failure.error, static_cast<DWORD>(ERROR_INVALID_DATA));
  // The loop has ended and the pipe is disconnected: the peer sees its end closed.
  EXPECT_EQ(peer_.waitLine("CLOSED").substr(0, 6), "CLOSED");
  EXPECT_TRUE(callback_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, ServerPipeShortFrameTest,
                         ::testing::Values(ShortFrameCase{"two-byte message", "0100"},
                                           ShortFrameCase{"text shorter than its length", "05000A0000410042"}),
                         [](const auto& test) { return std::string(test.param.message); });

TEST_F(ServerPipeTest, ClientClosingAtOnceIsAReadFailureWithTheSystemError) {
  startClient("");
  EXPECT_EQ(peer_.waitExit(), 0);
  const Failure failure = callback_.waitFailure();
  EXPECT_EQ(failure.kind, 'r');
  EXPECT_EQ(failure.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(ServerPipeTest, StopWhileWaitingForTheNextHeaderReportsNothing) {
  startClient("w:" + FrameHex(26, L"/progress 1") + " r hold");
  ASSERT_FALSE(peer_.waitLine("ANS ").empty());  // the thread now waits for the next header
  server_.Stop();
  EXPECT_EQ(server_.pipeHandle(), nullptr);
  // The client sees the server gone, and the server reported nothing about it.
  EXPECT_EQ(peer_.waitLine("CLOSED").substr(0, 6), "CLOSED");
  EXPECT_EQ(peer_.waitExit(), 0);
  EXPECT_EQ(callback_.failureCount(), 0u);
}

TEST_F(ServerPipeTest, StopEndsAnAnswerWriteThatTheClientNeverReads) {
  // Answers of 65534 bytes each: the pipe's buffer takes one at the most, so the write of
  // the second or third blocks for as long as the client does not read.
  callback_.reply = [](uint16_t type, const std::wstring&, uint16_t& replyType, std::wstring& replyText) {
    replyType = type;
    replyText.assign(kMaxFrameTextUnits, L'x');
    return true;
  };
  const std::string request = " w:" + FrameHex(26, L"");
  startClient(request + request + request + " stall");
  ASSERT_EQ(peer_.waitLine("STALLED"), "STALLED");
  ASSERT_TRUE(callback_.waitRequests(2));
  server_.Stop();  // must not wait for the client to read
  EXPECT_EQ(server_.pipeHandle(), nullptr);
  EXPECT_EQ(callback_.failureCount(), 0u);
}

TEST_F(ServerPipeTest, StopWhileWaitingForTheClientFreesThePipeName) {
  server_.Stop();
  server_.Stop();  // a second stop does nothing
  EXPECT_EQ(callback_.failureCount(), 0u);
  // The one instance has gone: the name can be served again.
  CServerPipe again;
  RecordingCallback otherCallback;
  EXPECT_EQ(again.Create(name_, &otherCallback), 0u);
}

TEST_F(ServerPipeTest, CreateOnACreatedServerChangesNothing) {
  const HANDLE pipe = server_.pipeHandle();
  RecordingCallback other;
  EXPECT_EQ(server_.Create(NextPipeName(), &other), 0u);
  EXPECT_EQ(server_.pipeHandle(), pipe);
  startClient("w:" + FrameHex(26, L"") + " r");
  EXPECT_FALSE(peer_.waitLine("ANS ").empty());
  EXPECT_EQ(callback_.requests().size(), 1u);  // still the first callback
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(ServerPipeTest, ClientOfAnotherProcessIsHeldThenTurnedAwayUnreadAndTheLaunchedOneServed) {
  PeerProcess impostor;
  ASSERT_TRUE(impostor.start(L"client " + name_ + L" w:" + Wide(FrameHex(28, L"")) + L" r"));
  ASSERT_EQ(impostor.waitLine("CONNECTED"), "CONNECTED");
  // The real client waits for the instance the impostor holds.
  ASSERT_TRUE(peer_.start(L"client " + name_ + L" w:" + Wide(FrameHex(26, L"/progress 1")) + L" r"));
  ::Sleep(200);  // the impostor's frame has long arrived: it must not be read before the check
  EXPECT_TRUE(callback_.requests().empty());
  server_.AcceptClient(peer_.processId());

  EXPECT_EQ(impostor.waitLine("ERR ").substr(0, 4), "ERR ");  // disconnected, never answered
  EXPECT_EQ(peer_.waitLine("ANS "), "ANS " + FrameHex(26, L"ok"));
  const auto requests = callback_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, 26);
  EXPECT_EQ(callback_.rejected(), std::vector<DWORD>{impostor.processId()});
  EXPECT_EQ(callback_.waitFailure().kind, 'r');  // only the real client's leaving, no connect failure
}

TEST_F(ServerPipeTest, TooManyClientsOfOtherProcessesAreAConnectFailure) {
  server_.AcceptClient(::GetCurrentProcessId() + 4);  // not us: every connection below is turned away
  const std::wstring path = LocalPipePath(name_);
  for (int i = 0; i < kMaxRejectedClients; ++i) {
    ASSERT_TRUE(::WaitNamedPipeW(path.c_str(), 20000)) << i;
    qvl::sys::UniqueHandle client(
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid()) << i;
    char byte = 0;
    DWORD read = 0;
    EXPECT_FALSE(::ReadFile(client.get(), &byte, 1, &read, nullptr));  // ends with the disconnect
  }
  const Failure failure = callback_.waitFailure();
  EXPECT_EQ(failure.kind, 'c');
  EXPECT_EQ(failure.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(callback_.rejected().size(), static_cast<size_t>(kMaxRejectedClients));
  EXPECT_TRUE(callback_.requests().empty());
}

TEST(ServerPipe, SecondServerOnTheSameNameFailsToCreate) {
  const std::wstring name = NextPipeName();
  RecordingCallback callback;
  CServerPipe first;
  CServerPipe second;
  ASSERT_EQ(first.Create(name, &callback), 0u);
  // Also under Wine, which would make a second instance of the name.
  EXPECT_EQ(second.Create(name, &callback), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(second.pipeHandle(), nullptr);
}

TEST(ServerPipe, StopWithoutCreateDoesNothing) {
  CServerPipe server;
  server.Stop();
  EXPECT_EQ(server.pipeHandle(), nullptr);
}

TEST(ServerPipe, ServesPipesNamedWithTheExtremeIdentifiers) {
  for (const uint64_t id : {uint64_t{0}, UINT64_MAX}) {
    const std::wstring name = CallbackPipeName(0, id);
    RecordingCallback callback;
    CServerPipe server;
    ASSERT_EQ(server.Create(name, &callback), 0u);
    PeerProcess peer;
    ASSERT_TRUE(peer.start(L"client " + name + L" w:" + Wide(FrameHex(22, L"x")) + L" r"));
    server.AcceptClient(peer.processId());
    EXPECT_EQ(peer.waitLine("ANS "), "ANS " + FrameHex(22, L"ok"));
  }
}

// The token user's SID, as the pipe's only grant must name it.
std::vector<BYTE> CurrentUserSid() {
  qvl::sys::UniqueHandle token;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()));
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size));
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
}

TEST_F(ServerPipeTest, PipeDaclGrantsOnlyTheCurrentUser) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(server_.pipeHandle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  qvl::sys::UniqueLocal owned(descriptor);
  ASSERT_NE(dacl, nullptr) << "a null DACL admits everyone";

  std::vector<BYTE> user = CurrentUserSid();
  int grants = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    ++grants;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data()));
  }
  EXPECT_EQ(grants, 1);
}

}  // namespace
}  // namespace qvl::ipc
