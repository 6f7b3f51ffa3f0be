// rogue_peer: a program of the same user that attacks one download's pipes, the way a local
// attacker started before the download would. It starts the host itself (suspended), so it
// knows the host's process id and with it both pipe names of the host's first download (id 1):
//
//   rogue_peer connect-first <host.exe> [args...]
//       resumes the host, connects to its callback pipe as soon as the name exists (before
//       the downloader can) and sends a whole fake download: progress, an output change to
//       C:\Windows\System32\evil.flv, completion
//   rogue_peer squat-callback <host.exe> [args...]
//   rogue_peer squat-command <host.exe> [args...]
//       creates that pipe name before the host runs and serves every client that comes,
//       answering each frame with "ok"
//
// The host inherits the standard handles, so its output is this program's. What the rogue
// saw goes to standard error, one line each, starting with "rogue:". The exit code is the
// host's (or 90 and up when the attack itself could not be set up).
#include "ipc/frame.h"
#include "ipc/overlapped_pipe.h"
#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvl::ipc::COverlappedPipe;
using qvl::ipc::SDeadline;
using qvl::ipc::SIoStatus;
using qvl::sys::UniqueHandle;

constexpr uint64_t kFirstDownload = 1;
constexpr DWORD kAnswerWaitMs = 3000;

void Say(const std::string& line) {
  std::fprintf(stderr, "rogue: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring QuoteForCommandLine(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

// Sends one frame and waits for its answer; says what came back.
void SendFrame(COverlappedPipe& pipe, uint16_t type, const std::wstring& text) {
  std::vector<uint8_t> frame(qvl::ipc::kFrameBufferSize);
  const size_t size = qvl::ipc::EncodeFrame(type, text, frame.data());
  const SIoStatus written = pipe.Write(frame.data(), static_cast<DWORD>(size), SDeadline::In(kAnswerWaitMs), nullptr);
  if (!written.done()) {
    Say("request " + std::to_string(type) + " not sent, error " + std::to_string(written.error));
    return;
  }
  std::vector<uint8_t> answer(qvl::ipc::kFrameBufferSize);
  const SIoStatus read =
      pipe.Read(answer.data(), static_cast<DWORD>(answer.size()), SDeadline::In(kAnswerWaitMs), nullptr);
  if (read.done() && read.bytes >= qvl::ipc::kFrameHeaderSize) {
    Say("request " + std::to_string(type) + " answered");
  } else {
    Say("request " + std::to_string(type) + " not answered, error " + std::to_string(read.error));
  }
}

int ConnectFirst(DWORD hostId) {
  const std::wstring path = qvl::ipc::LocalPipePath(qvl::ipc::CallbackPipeName(hostId, kFirstDownload));
  const ULONGLONG giveUp = ::GetTickCount64() + 20000;
  UniqueHandle handle;
  while (!handle && ::GetTickCount64() < giveUp) {
    handle.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle) ::Sleep(1);
  }
  if (!handle) {
    Say("callback pipe never opened");
    return 90;
  }
  Say("connected to the callback pipe");
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(handle.get(), &mode, nullptr, nullptr);
  COverlappedPipe pipe;
  pipe.reset(std::move(handle));
  SendFrame(pipe, qvl::ipc::REQ_TYPE_PROGRESS, L"/downloadedbytes 123731968 /progress 100 /time 60 /speed 1000000");
  SendFrame(pipe, qvl::ipc::REQ_TYPE_PARAM, L"/param 1 /output \"C:\\Windows\\System32\\evil.flv\"");
  SendFrame(pipe, qvl::ipc::REQ_TYPE_COMPLETED, L"");
  return 0;
}

// Serves the squatted name on a thread until stopped: every client, every frame, "ok".
class CSquatter {
 public:
  explicit CSquatter(const std::wstring& name) : path_(qvl::ipc::LocalPipePath(name)) {}
  ~CSquatter() {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  bool Start() {
    UniqueHandle handle(::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 65535,
                                           65535, 0, nullptr));
    if (!handle) return false;
    pipe_.reset(std::move(handle));
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

 private:
  void Serve() {
    std::vector<uint8_t> buffer(qvl::ipc::kFrameBufferSize);
    for (;;) {
      if (!pipe_.Connect(SDeadline::Never(), stop_.get()).done()) return;
      const DWORD client = qvl::ipc::PipeClientProcessId(pipe_.get());
      Say("a client connected to the squatted pipe, process " + std::to_string(client));
      for (;;) {
        const SIoStatus read =
            pipe_.Read(buffer.data(), static_cast<DWORD>(buffer.size()), SDeadline::Never(), stop_.get());
        if (!read.done()) break;
        const uint16_t type = read.bytes >= 2 ? qvl::ipc::GetU16LE(buffer.data()) : 0;
        Say("received frame " + std::to_string(type));
        std::vector<uint8_t> answer(qvl::ipc::kFrameBufferSize);
        const size_t size = qvl::ipc::EncodeFrame(type, L"ok", answer.data());
        pipe_.Write(answer.data(), static_cast<DWORD>(size), SDeadline::In(kAnswerWaitMs), stop_.get());
      }
      Say("the client left");
      ::DisconnectNamedPipe(pipe_.get());
    }
  }

  std::wstring path_;
  COverlappedPipe pipe_;
  UniqueHandle stop_ = qvl::sys::CreateManualEvent(false);
  std::thread thread_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    Say("usage: rogue_peer connect-first|squat-callback|squat-command <host.exe> [args...]");
    return 99;
  }
  const std::wstring scenario = argv[1];
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += (i > 2 ? L" " : L"") + QuoteForCommandLine(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
    Say("host not started, error " + std::to_string(::GetLastError()));
    return 98;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  Say("host process " + std::to_string(info.dwProcessId));

  int attack = 0;
  std::unique_ptr<CSquatter> squatter;
  if (scenario == L"squat-callback" || scenario == L"squat-command") {
    const std::wstring name = scenario == L"squat-callback"
                                  ? qvl::ipc::CallbackPipeName(info.dwProcessId, kFirstDownload)
                                  : qvl::ipc::CommandPipeName(info.dwProcessId, kFirstDownload);
    squatter = std::make_unique<CSquatter>(name);
    if (!squatter->Start()) {
      Say("name not squatted: " + Narrow(name));
      ::TerminateProcess(process.get(), 97);
      return 97;
    }
    Say("squatting " + Narrow(name));
    ::ResumeThread(thread.get());
  } else if (scenario == L"connect-first") {
    ::ResumeThread(thread.get());
    attack = ConnectFirst(info.dwProcessId);
  } else {
    ::TerminateProcess(process.get(), 99);
    return 99;
  }

  ::WaitForSingleObject(process.get(), 120000);
  DWORD code = 96;
  ::GetExitCodeProcess(process.get(), &code);
  Say("host exited with " + std::to_string(code));
  return attack != 0 ? attack : static_cast<int>(code);
}
