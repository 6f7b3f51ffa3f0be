// COverlappedPipe against a peer on a thread of its own: one request, then an answer that
// comes, comes late, never comes, or is replaced by the peer closing or by too many bytes.
#include "ipc/overlapped_pipe.h"

#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvl::ipc {
namespace {

using qvl::sys::UniqueHandle;

std::wstring NextName() {
  static std::atomic<int> next{0};
  return L"zarn_overlapped_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(next++);
}

enum class EPeer { kAnswers, kAnswersLate, kNeverAnswers, kCloses, kSendsTooMuch };

struct SCase {
  const char* what;
  EPeer peer;
  DWORD answerDelayMs;  // kAnswersLate: when the answer is written after the request
  DWORD deadlineMs;     // of the read
  bool raiseStop;       // the stop event is signalled 50 ms into the read
  EIoOutcome outcome;
  DWORD error;
  DWORD bytes;
};

constexpr DWORD kReadSize = 16;
const std::vector<uint8_t> kAnswer = {26, 0, 4, 0, 0, 'o', 0, 'k'};

// The server end, synchronous: reads one request and then behaves as the case says.
void RunPeer(HANDLE pipe, const SCase& c, HANDLE finished) {
  ::ConnectNamedPipe(pipe, nullptr);
  std::vector<uint8_t> request(64);
  DWORD done = 0;
  ::ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &done, nullptr);
  switch (c.peer) {
    case EPeer::kAnswers:
    case EPeer::kAnswersLate:
      ::Sleep(c.answerDelayMs);
      ::WriteFile(pipe, kAnswer.data(), static_cast<DWORD>(kAnswer.size()), &done, nullptr);
      break;
    case EPeer::kSendsTooMuch: {
      const std::vector<uint8_t> big(kReadSize * 4, 0x41);
      ::WriteFile(pipe, big.data(), static_cast<DWORD>(big.size()), &done, nullptr);
      break;
    }
    case EPeer::kCloses:
      ::DisconnectNamedPipe(pipe);
      break;
    case EPeer::kNeverAnswers:
      break;
  }
  // Held open until the test has seen the outcome, so that only the case's own doing counts.
  ::WaitForSingleObject(finished, 20000);
}

TEST(OverlappedPipe, EveryOutcomeOfARequestAndItsAnswer) {
  const SCase cases[] = {
      {"answers", EPeer::kAnswers, 0, 2000, false, EIoOutcome::kDone, 0, 8},
      {"answers late, within the deadline", EPeer::kAnswersLate, 150, 3000, false, EIoOutcome::kDone, 0, 8},
      {"answers after the deadline", EPeer::kAnswersLate, 600, 100, false, EIoOutcome::kTimedOut, 0, 0},
      {"never answers", EPeer::kNeverAnswers, 0, 100, false, EIoOutcome::kTimedOut, 0, 0},
      {"never answers, stop raised", EPeer::kNeverAnswers, 0, 10000, true, EIoOutcome::kStopped, 0, 0},
      {"closes", EPeer::kCloses, 0, 2000, false, EIoOutcome::kFailed, ERROR_PIPE_NOT_CONNECTED, 0},
      {"sends too much", EPeer::kSendsTooMuch, 0, 2000, false, EIoOutcome::kDone, ERROR_MORE_DATA, kReadSize},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = LocalPipePath(NextName());
    UniqueHandle server(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                           1, 65535, 65535, 0, nullptr));
    ASSERT_TRUE(server.valid());
    UniqueHandle finished = qvl::sys::CreateManualEvent(false);
    std::thread peer(RunPeer, server.get(), std::cref(c), finished.get());

    COverlappedPipe client;
    ASSERT_TRUE(client.ready());
    client.reset(UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            kClientOpenFlags, nullptr)));
    ASSERT_TRUE(client.valid()) << ::GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr);

    const uint8_t request[] = {26, 0, 0, 0};
    const SIoStatus written = client.Write(request, sizeof(request), SDeadline::In(2000), nullptr);
    EXPECT_TRUE(written.done());
    EXPECT_EQ(written.bytes, sizeof(request));

    UniqueHandle stop = qvl::sys::CreateManualEvent(false);
    std::thread stopper;
    if (c.raiseStop)
      stopper = std::thread([&] {
        ::Sleep(50);
        ::SetEvent(stop.get());
      });
    const SDeadline deadline = c.deadlineMs == INFINITE ? SDeadline::Never() : SDeadline::In(c.deadlineMs);
    uint8_t answer[kReadSize] = {};
    const SIoStatus read = client.Read(answer, kReadSize, deadline, stop.get());
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(static_cast<int>(read.outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.bytes, c.bytes);
    if (c.outcome == EIoOutcome::kDone) {
      EXPECT_EQ(answer[0], c.peer == EPeer::kSendsTooMuch ? 0x41 : 26);  // the bytes are the peer's
    }

    // A cut-short read has ended and taken nothing: the late answer is still there for the next.
    if (c.outcome == EIoOutcome::kTimedOut && c.peer == EPeer::kAnswersLate) {
      const SIoStatus late = client.Read(answer, kReadSize, SDeadline::In(5000), nullptr);
      EXPECT_TRUE(late.done());
      EXPECT_EQ(late.bytes, kAnswer.size());
    }
    ::SetEvent(finished.get());
    peer.join();
  }
}

TEST(OverlappedPipe, ConnectCountsAClientThatCameFirstAndTimesOutWithoutOne) {
  const std::wstring path = LocalPipePath(NextName());
  COverlappedPipe server;
  server.reset(UniqueHandle(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_MESSAGE, 1, 1024, 1024, 0, nullptr)));
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(static_cast<int>(server.Connect(SDeadline::In(100), nullptr).outcome),
            static_cast<int>(EIoOutcome::kTimedOut));

  // After the cancelled connect the instance still takes a client.
  UniqueHandle client(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client.valid()) << ::GetLastError();
  EXPECT_TRUE(server.Connect(SDeadline::In(100), nullptr).done());
  EXPECT_EQ(PipeClientProcessId(server.get()), ::GetCurrentProcessId());
  EXPECT_EQ(PipeServerProcessId(client.get()), ::GetCurrentProcessId());
}

TEST(OverlappedPipe, OperationsOnAPipeThatIsNotThereFail) {
  COverlappedPipe pipe;
  uint8_t byte = 0;
  const SIoStatus read = pipe.Read(&byte, 1, SDeadline::In(10), nullptr);
  EXPECT_EQ(static_cast<int>(read.outcome), static_cast<int>(EIoOutcome::kFailed));
  EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

struct SCutCase {
  const char* what;
  ECutBy cause;
  DWORD endError;  // of the awaited operation
  EIoOutcome outcome;
  DWORD error;
};

// What a cut-short operation reports once its cancel has been awaited: stopped or timed out
// only when the cancel ended it, its own failure when it had failed by itself meanwhile.
TEST(OverlappedPipe, ACutShortOperationThatFailedByItselfReportsItsOwnError) {
  const SCutCase cases[] = {
      {"cancelled by the stop", ECutBy::kStop, ERROR_OPERATION_ABORTED, EIoOutcome::kStopped, 0},
      {"cancelled at the deadline", ECutBy::kDeadline, ERROR_OPERATION_ABORTED, EIoOutcome::kTimedOut, 0},
      {"cancelled after a failed wait", ECutBy::kFailedWait, ERROR_OPERATION_ABORTED, EIoOutcome::kFailed,
       ERROR_INVALID_HANDLE},
      {"broken just as the stop came", ECutBy::kStop, ERROR_BROKEN_PIPE, EIoOutcome::kFailed, ERROR_BROKEN_PIPE},
      {"disconnected at the deadline", ECutBy::kDeadline, ERROR_PIPE_NOT_CONNECTED, EIoOutcome::kFailed,
       ERROR_PIPE_NOT_CONNECTED},
  };
  for (const SCutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SIoStatus status = CutShortStatus(c.cause, c.endError, 3, ERROR_INVALID_HANDLE);
    EXPECT_EQ(status.outcome, c.outcome);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.bytes, 3u);
  }
}

TEST(OverlappedPipe, AWriteThatMovedLessThanItsFrameFailed) {
  SIoStatus whole;
  whole.bytes = 8;
  EXPECT_TRUE(WholeWriteStatus(whole, 8).done());
  SIoStatus cut;
  cut.bytes = 5;
  const SIoStatus short5 = WholeWriteStatus(cut, 8);
  EXPECT_EQ(short5.outcome, EIoOutcome::kFailed);
  EXPECT_EQ(short5.error, static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_EQ(short5.bytes, 5u);
  SIoStatus timedOut;
  timedOut.outcome = EIoOutcome::kTimedOut;
  EXPECT_EQ(WholeWriteStatus(timedOut, 8).outcome, EIoOutcome::kTimedOut);  // its own outcome stays
}

TEST(CreateFirstPipeInstance, RefusesANameThatExistsWhoeverMadeIt) {
  const std::wstring path = LocalPipePath(NextName());
  UniqueHandle first;
  ASSERT_EQ(CreateFirstPipeInstance(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1024, 0, nullptr, first), 0u);
  UniqueHandle second;
  EXPECT_EQ(CreateFirstPipeInstance(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1024, 0, nullptr, second),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(second.valid());
  // Also while the instance is busy with a client.
  UniqueHandle client(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(CreateFirstPipeInstance(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1024, 0, nullptr, second),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Once the last instance has gone, the name is free again.
  client.reset();
  first.reset();
  EXPECT_EQ(CreateFirstPipeInstance(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1024, 0, nullptr, second), 0u);
}

}  // namespace
}  // namespace qvl::ipc
