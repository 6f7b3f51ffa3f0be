/*
 * Runs both named pipes between downloader and library inside one process, with the test playing
 * the library's side. For CCommandServer it is the client that sends frames and checks the
 * answers; for CCallbackLink it owns the pipe's server end and decides whether an answer comes.
 * Both sides are told which process id hosts the library, so passing this process's own id lets
 * the test in and another id makes it a stranger. Timing matters throughout: handlers run on the
 * server's thread while the test's thread sends, waits and stops.
 */
#include "link/callback_link.h"
#include "link/command_handler.h"
#include "link/command_server.h"
#include "link/status_board.h"
#include "link/stop_signal.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

// Pipe names are shared by the whole machine: the process id keeps parallel runs apart, and what
// keeps the tests of one run apart, as in zarn_unit_cmd_4321.
std::wstring UniqueName(const wchar_t* what) {
  return std::wstring(L"zarn_unit_") + what + L"_" + std::to_wstring(::GetCurrentProcessId());
}

// One exchange as the library's command-pipe client makes it.
struct SAnswer {
  bool ok = false;
  uint16_t type = 0;
  std::wstring text;
};

// Sends one message and waits for the one that answers it. The handle must already be in message
// read mode, or TransactNamedPipe fails.
SAnswer Transact(HANDLE pipe, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> reply(qvl::ipc::kFrameBufferSize);
  DWORD got = 0;
  SAnswer answer;
  answer.ok = ::TransactNamedPipe(pipe, const_cast<uint8_t*>(frame.data()), static_cast<DWORD>(frame.size()),
                                  reply.data(), static_cast<DWORD>(reply.size()), &got, nullptr) != FALSE;
  // A frame is a 16-bit type, a 16-bit length of the text in bytes, then the text. A reply whose
  // length disagrees with what arrived leaves type 0 and an empty text, though ok stays true.
  if (answer.ok && got >= 4 && qvl::ipc::GetU16LE(reply.data() + 2) == got - 4) {
    answer.type = qvl::ipc::GetU16LE(reply.data());
    answer.text = qvl::ipc::DecodeFrameText(reply.data() + 4, got - 4);
  }
  return answer;
}

std::vector<uint8_t> Frame(uint16_t type, const std::wstring& text) {
  std::vector<uint8_t> frame(qvl::ipc::kFrameBufferSize);
  // Cut to the encoded length, because the whole vector is sent as one message and its size must
  // agree with the length field.
  frame.resize(qvl::ipc::EncodeFrame(type, text, frame.data()));
  return frame;
}

TEST(CommandServer, AnswersEveryFrameWithItsType) {
  CStopSignal stop;
  CStatusBoard board;
  SStatus status;
  status.state = L"receiving";
  status.downloadedBytes = 1234;
  status.output = L"C:\\a b\\c.flv";
  board.Set(status);
  CCommandHandler handler(stop, board);
  CCommandServer server(handler);
  const std::wstring name = UniqueName(L"cmd");
  ASSERT_EQ(server.Start(name, ::GetCurrentProcessId()), 0u);

  const std::wstring path = qvl::ipc::LocalPipePath(name);
  qvl::sys::UniqueHandle pipe(
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe.valid()) << ::GetLastError();
  // A client handle opens in byte read mode whatever the pipe's type is, so it has to be switched
  // before the first exchange.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr));

  SAnswer answer = Transact(pipe.get(), Frame(10000, L"/status"));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.type, 10000);
  // The space after 1234 is part of the match, so a longer number would not pass.
  EXPECT_EQ(answer.text.find(L"/state receiving /downloadedbytes 1234 "), 0u) << answer.text;
  EXPECT_NE(answer.text.find(L"/output \"C:\\a b\\c.flv\""), std::wstring::npos) << answer.text;

  // Leading spaces and capitals do not hide a command.
  answer = Transact(pipe.get(), Frame(10000, L"  /VERSION"));
  EXPECT_EQ(answer.text.find(L"zarn "), 0u) << answer.text;
  answer = Transact(pipe.get(), Frame(10000, L"/dance"));
  EXPECT_EQ(answer.text, L"unknown command");
  // The two bytes end before the length field. The server answers and keeps the connection, which
  // the stop below still uses.
  answer = Transact(pipe.get(), std::vector<uint8_t>{0x01, 0x00});  // too short to be a frame
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, L"malformed");
  // Nothing sent so far, the malformed frame included, may count as a stop.
  EXPECT_FALSE(stop.raised());

  // The stop answer waits for the end report, which the download thread gives here.
  handler.EndReported();
  answer = Transact(pipe.get(), Frame(3, L"/stop"));
  EXPECT_EQ(answer.type, 3);
  EXPECT_EQ(answer.text, L"ok");
  EXPECT_TRUE(stop.raised());

  // The library may connect again after closing its end.
  pipe.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // The new open runs before reset closes the old handle, so it can find the pipe busy. Up to 100
  // tries follow, each waiting at most 100 ms; an error other than busy ends them.
  for (int i = 0; i < 100 && !pipe.valid() && ::GetLastError() == ERROR_PIPE_BUSY; ++i) {
    ::WaitNamedPipeW(path.c_str(), 100);
    pipe.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  ASSERT_TRUE(pipe.valid()) << ::GetLastError();
  // The read mode belongs to the handle, so the new one needs it set again.
  ASSERT_TRUE(::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr));
  // The stop command only raised the signal: the server goes on answering until Stop is called.
  EXPECT_EQ(Transact(pipe.get(), Frame(10000, L"/dance")).text, L"unknown command");
  server.Stop();
}

// Opens the server's pipe as the library does; invalid when no instance came free in time.
qvl::sys::UniqueHandle OpenCommandPipe(const std::wstring& name) {
  const std::wstring path = qvl::ipc::LocalPipePath(name);
  // The 5 seconds count only while the name exists; without an instance the wait fails at once, so
  // the server must be started first.
  if (!::WaitNamedPipeW(path.c_str(), 5000)) return qvl::sys::UniqueHandle();
  qvl::sys::UniqueHandle pipe(
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (pipe) ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  return pipe;
}

// Counts the commands that get through to a handler, interlocked because the server calls it from
// its own thread.
class CountingHandler : public ICommandHandler {
 public:
  std::wstring OnCommand(uint16_t, const std::wstring&) override {
    ::InterlockedIncrement(&calls);
    return L"ok";
  }
  volatile LONG calls = 0;
};

TEST(CommandServer, ClientOfAnotherProcessThanTheHostIsSentAwayUnheard) {
  CountingHandler handler;
  CCommandServer server(handler);
  const std::wstring name = UniqueName(L"cmd_other");
  ASSERT_EQ(server.Start(name, ::GetCurrentProcessId() + 4), 0u);  // the host is not us
  // Opening still succeeds: the client is turned away after it has connected, so the failure shows
  // only in the exchange.
  qvl::sys::UniqueHandle pipe = OpenCommandPipe(name);
  ASSERT_TRUE(pipe.valid()) << ::GetLastError();
  EXPECT_FALSE(Transact(pipe.get(), Frame(3, L"/stop")).ok);
  EXPECT_EQ(handler.calls, 0);
  server.Stop();
}

TEST(CommandServer, NameThatExistsAlreadyIsRefused) {
  const std::wstring name = UniqueName(L"cmd_taken");
  // Unlimited instances, so that a full instance count cannot be the reason why Start fails.
  qvl::sys::UniqueHandle squatter(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX,
                                                     PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0,
                                                     nullptr));
  ASSERT_TRUE(squatter.valid());
  CountingHandler handler;
  CCommandServer server(handler);
  EXPECT_EQ(server.Start(name, ::GetCurrentProcessId()), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A handler still at work when Stop is called: Stop returns only once it has finished, so
// the server's members outlive every use the thread makes of them.
class SlowHandler : public ICommandHandler {
 public:
  // Signals first and sets finished last, so a Stop that returned during the 300 ms would leave
  // finished at 0.
  std::wstring OnCommand(uint16_t, const std::wstring&) override {
    ::SetEvent(entered.get());
    ::Sleep(300);
    ::InterlockedExchange(&finished, 1);
    return L"ok";
  }
  qvl::sys::UniqueHandle entered = qvl::sys::CreateManualEvent(false);
  volatile LONG finished = 0;
};

TEST(CommandServer, StopWaitsForACommandBeingHandled) {
  SlowHandler handler;
  CCommandServer server(handler);
  const std::wstring name = UniqueName(L"cmd_slow");
  ASSERT_EQ(server.Start(name, ::GetCurrentProcessId()), 0u);
  qvl::sys::UniqueHandle pipe = OpenCommandPipe(name);
  ASSERT_TRUE(pipe.valid()) << ::GetLastError();
  const std::vector<uint8_t> frame = Frame(10000, L"/status");
  DWORD written = 0;
  // A plain write, since TransactNamedPipe would hold this thread until the answer and Stop could
  // not be called meanwhile.
  ASSERT_TRUE(::WriteFile(pipe.get(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
  // Without this wait Stop might come before the command was picked up, and the test would prove
  // nothing.
  ASSERT_EQ(::WaitForSingleObject(handler.entered.get(), 5000), WAIT_OBJECT_0);
  server.Stop();
  EXPECT_EQ(handler.finished, 1);
}

// A library that never answers must not hold the downloader: the wait ends at its bound,
// and at once (plus the short stopping wait) when a stop is raised.
TEST(CallbackLink, BoundsTheWaitForAnAnswer) {
  const std::wstring name = UniqueName(L"cb");
  // Created by this process, so its own id is the right host for Connect. A client can open the
  // instance as soon as it exists, without a ConnectNamedPipe here.
  qvl::sys::UniqueHandle server(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX,
                                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65535,
                                                   65535, 0, nullptr));
  ASSERT_TRUE(server.valid());
  CCallbackLink link;
  ASSERT_EQ(link.Connect(name, 2000, ::GetCurrentProcessId()), 0u);

  // The request stays in the pipe's buffer unread, so the 200 ms run out.
  EXPECT_EQ(link.Request(26, L"/downloadedbytes 1", 200), static_cast<DWORD>(WAIT_TIMEOUT));
  CStopSignal stop;
  link.setStopEvent(stop.event());
  stop.Raise();
  // The stop is already raised, and the ten-minute bound must not be waited out. The result is the
  // same as for a bound that ran out.
  EXPECT_EQ(link.Request(27, L"", 600000), static_cast<DWORD>(WAIT_TIMEOUT)) << "the stop shortens a long bound";

  // Both requests reached the server, whole and in order.
  std::vector<uint8_t> buffer(65535);
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(server.get(), buffer.data(), 65535, &got, nullptr));
  EXPECT_EQ(qvl::ipc::GetU16LE(buffer.data()), 26);
  EXPECT_EQ(qvl::ipc::DecodeFrameText(buffer.data() + 4, got - 4), L"/downloadedbytes 1");
  ASSERT_TRUE(::ReadFile(server.get(), buffer.data(), 65535, &got, nullptr));
  EXPECT_EQ(qvl::ipc::GetU16LE(buffer.data()), 27);

  // An answer that comes is read back.
  std::wstring answer;
  const std::vector<uint8_t> ok = Frame(28, L"ok");
  DWORD written = 0;
  // Written before the request because this one thread cannot answer while Request waits. A read
  // left over from the requests that timed out would swallow it.
  ASSERT_TRUE(::WriteFile(server.get(), ok.data(), static_cast<DWORD>(ok.size()), &written, nullptr));
  EXPECT_EQ(link.Request(28, L"", 2000, &answer), 0u);
  EXPECT_EQ(answer, L"ok");

  // The server's end gone: the error the download uses to stop.
  server.reset();
  // Just a nonzero result is asked for, the exact code is left open.
  EXPECT_NE(link.Request(26, L"", 2000), 0u);
}

TEST(CallbackLink, PipeOfAnotherProcessThanTheHostIsNeverUsed) {
  const std::wstring name = UniqueName(L"cb_other");
  qvl::sys::UniqueHandle server(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX,
                                                   PIPE_TYPE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65535,
                                                   65535, 0, nullptr));
  ASSERT_TRUE(server.valid());
  CCallbackLink link;
  // The pipe exists and could be opened; it is the owner's id that makes Connect refuse it.
  EXPECT_EQ(link.Connect(name, 300, ::GetCurrentProcessId() + 4), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(link.connected());
  // The refused link keeps no pipe, so a later request fails at once instead of waiting its 200
  // ms.
  EXPECT_EQ(link.Request(28, L"", 200), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace zarn
