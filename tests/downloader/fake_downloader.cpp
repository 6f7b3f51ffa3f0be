// fake_downloader: a scripted stand-in for zarn.exe that exercises dl_host itself (its command
// line quoting, its pipe server and its command sender) without any network.
//
// It reads the command line like the downloader must, then on the callback pipe:
//   types 101..105  the title, output, url, format and iid values it received (one frame each)
//   26              a progress request every 100 ms
// and ends according to its url:
//   fake://complete  three progress requests, then 28
//   fake://stop      progress until "/stop" arrives on the command pipe, then 27 (not waiting
//                    for the answer, as a real downloader after "/stop" must not rely on one)
//   fake://fail      25 "/error1 5 /error2 7", exit code 1 (so does any other url)
// Custom commands are answered "fake:" + text. A wrong key exits 2 at once, a missing argument 3.
#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <shellapi.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvl::sys::UniqueHandle;

std::atomic<bool> g_stop{false};

bool Send(HANDLE pipe, uint16_t type, const std::wstring& text, bool waitAnswer) {
  std::vector<uint8_t> frame(qvl::ipc::kFrameBufferSize);
  const size_t size = qvl::ipc::EncodeFrame(type, text, frame.data());
  DWORD bytes = 0;
  if (!::WriteFile(pipe, frame.data(), static_cast<DWORD>(size), &bytes, nullptr)) return false;
  if (!waitAnswer) return true;
  return ::ReadFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &bytes, nullptr) != FALSE;
}

void ServeCommands(HANDLE pipe) {
  if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
  std::vector<uint8_t> buffer(qvl::ipc::kFrameBufferSize);
  for (;;) {
    DWORD bytes = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &bytes, nullptr) ||
        bytes < qvl::ipc::kFrameHeaderSize) {
      return;
    }
    const uint16_t type = qvl::ipc::GetU16LE(buffer.data());
    const std::wstring text = qvl::ipc::DecodeFrameText(buffer.data() + 4, bytes - 4);
    const std::wstring answer = type == qvl::ipc::CMD_TYPE_STOP ? L"stopping" : L"fake:" + text;
    if (type == qvl::ipc::CMD_TYPE_STOP) g_stop = true;
    const size_t size = qvl::ipc::EncodeFrame(type, answer, buffer.data());
    ::WriteFile(pipe, buffer.data(), static_cast<DWORD>(size), &bytes, nullptr);
  }
}

}  // namespace

int main() {
  int argc = 0;
  qvl::sys::UniqueLocal argvMemory(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  auto argv = static_cast<wchar_t**>(argvMemory.get());
  if (argv == nullptr) return 4;
  std::map<std::wstring, std::wstring> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const wchar_t* name : {L"/key", L"/pid", L"/iid", L"/url", L"/title", L"/output", L"/format"}) {
    if (args.find(name) == args.end()) return 3;
  }
  if (args[L"/key"] != ZARN_LAUNCH_KEY) return 2;
  const auto pid = static_cast<uint32_t>(_wcstoui64(args[L"/pid"].c_str(), nullptr, 10));
  const uint64_t iid = _wcstoui64(args[L"/iid"].c_str(), nullptr, 10);

  UniqueHandle command(::CreateNamedPipeW(qvl::ipc::LocalPipePath(qvl::ipc::CommandPipeName(pid, iid)).c_str(),
                                          PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                          65535, 65535, 0, nullptr));
  if (!command) return 5;
  std::thread commands([&command] { ServeCommands(command.get()); });
  commands.detach();  // ends with the process

  UniqueHandle callback(::CreateFileW(qvl::ipc::LocalPipePath(qvl::ipc::CallbackPipeName(pid, iid)).c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!callback) return 6;
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(callback.get(), &mode, nullptr, nullptr);
  HANDLE pipe = callback.get();

  uint16_t echoType = 101;
  for (const wchar_t* name : {L"/title", L"/output", L"/url", L"/format", L"/iid"}) {
    Send(pipe, echoType++, args[name], true);
  }
  const std::wstring url = args[L"/url"];
  if (url == L"fake://fail" || url.rfind(L"fake://", 0) != 0) {
    Send(pipe, qvl::ipc::REQ_TYPE_ERROR, L"/error1 5 /error2 7", true);
    return 1;
  }
  for (int n = 1;; ++n) {
    if (url == L"fake://stop" && g_stop) {
      Send(pipe, qvl::ipc::REQ_TYPE_STOPPED, L"", false);
      return 0;
    }
    Send(pipe, qvl::ipc::REQ_TYPE_PROGRESS,
         L"/downloadedbytes " + std::to_wstring(n * 1000) + L" /progress 0 /time " + std::to_wstring(n) + L" /speed 10",
         true);
    if (url == L"fake://complete" && n == 3) {
      Send(pipe, qvl::ipc::REQ_TYPE_COMPLETED, L"", true);
      return 0;
    }
    if (n > 600) return 7;  // a minute without a stop: give up
    ::Sleep(100);
  }
}
