// The test downloader: a stand-in for zarn.exe that keeps the downloader's side of the
// contract and plays a script instead of fetching a stream.
//
//   "zarn.exe" /key "<key>" /pid <pid> /iid <id> /url "script:..." /title "..." /output "..." /format <n>
//
// 1. records its command line and checks the launch key (exit 2 when it is wrong);
// 2. creates the command pipe PIPE_<pid>_<iid>_AE8E... (unless "nopipe") and serves it on a
//    thread of its own;
// 3. connects to the library's callback pipe PIPE_<pid>_<iid>_AB98...;
// 4. waits for the library to connect the command pipe (unless "early");
// 5. plays the steps of the script (downloader_script.h), then waits for "/stop".
// Everything it sees goes to its record file (downloader_record.h).
#include "downloader_record.h"
#include "downloader_script.h"
#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/locker.h"
#include "sys/thread.h"
#include "sys/unique_handle.h"
#include "sys/user_only_security.h"
#include "sys/win.h"

#include <shellapi.h>

#include <map>
#include <vector>

namespace {

using qvl::testtools::SScript;
using qvl::testtools::SScriptStep;
using qvl::testtools::StepKind;

constexpr int kExitBadKey = 2;
constexpr int kExitBadArguments = 3;
constexpr int kExitNoCallbackPipe = 4;
constexpr DWORD kMainThreadGraceMs = 100;
constexpr DWORD kCallbackWaitMs = 10000;
constexpr DWORD kCommandConnectWaitMs = 30000;

// Appends to the record file; ends the process under its lock, so no entry is cut short.
class CRecorder {
 public:
  void setPath(const std::wstring& path) { path_ = path; }
  void add(const std::wstring& kind, const std::wstring& payload = std::wstring()) {
    auto guard = lock_.Guard();
    qvl::testtools::AppendRecord(path_, kind, payload);
  }
  [[noreturn]] void exitProcess(int code) {
    lock_.Lock();  // held until the process is gone
    qvl::testtools::AppendRecord(path_, L"exit", std::to_wstring(code));
    ::ExitProcess(static_cast<UINT>(code));
  }

 private:
  qvl::sync::CriticalSection lock_;
  std::wstring path_ = L"zarn_unknown.rec";
};

CRecorder g_record;

// The named arguments, "/name value"; a name without a value is absent.
std::map<std::wstring, std::wstring> namedArguments(int count, wchar_t** argv) {
  std::map<std::wstring, std::wstring> named;
  for (int i = 1; i + 1 < count; ++i) {
    if (argv[i][0] != L'/') continue;
    named[argv[i] + 1] = argv[i + 1];
    ++i;
  }
  return named;
}

std::wstring framePayload(uint16_t type, const std::wstring& text) { return std::to_wstring(type) + L" " + text; }

// Serves the command pipe: records every frame, answers as the script says, handles "/stop".
class CCommandServer : public qvl::sys::IThreadFunction {
 public:
  CCommandServer(const SScript& script) : script_(script) { thread_.setFunction(this); }

  DWORD Create(const std::wstring& name) {
    qvl::sys::CUserOnlySecurity security;
    pipe_.reset(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, qvl::ipc::kFrameBufferSize,
                                   qvl::ipc::kFrameBufferSize, 0, security.attributes()));
    if (!pipe_) return ::GetLastError();
    return thread_.Start();
  }

  HANDLE connectedEvent() const { return connected_.get(); }
  HANDLE stopEvent() const { return stopSeen_.get(); }
  // Set by the main thread once the steps have ended (answerlast waits for it).
  void stepsEnded() const { ::SetEvent(stepsEnded_.get()); }
  // Set once "/stop" has been answered (answerlast: the process must not end before).
  HANDLE stopAnsweredEvent() const { return stopAnswered_.get(); }

  void Run(int) override {
    if (!::ConnectNamedPipe(pipe_.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      g_record.add(L"cmdpipe", L"closed " + std::to_wstring(::GetLastError()));
      return;
    }
    g_record.add(L"cmdpipe", L"connected");
    ::SetEvent(connected_.get());
    std::vector<uint8_t> buffer(qvl::ipc::kFrameBufferSize);
    while (true) {
      DWORD read = 0;
      if (!::ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        g_record.add(L"cmdpipe", L"closed " + std::to_wstring(::GetLastError()));
        return;
      }
      if (read < qvl::ipc::kFrameHeaderSize ||
          read != qvl::ipc::kFrameHeaderSize + qvl::ipc::GetU16LE(buffer.data() + 2)) {
        g_record.add(L"badcommand", std::to_wstring(read));
        continue;
      }
      const uint16_t type = qvl::ipc::GetU16LE(buffer.data());
      const std::wstring text = qvl::ipc::DecodeFrameText(buffer.data() + 4, read - 4);
      g_record.add(L"command", framePayload(type, text));
      if (script_.hangOnCommands) continue;  // it neither answers nor acts
      if (script_.answerLast && type == qvl::ipc::CMD_TYPE_STOP) {
        // The steps after waitstop run while the library still waits for this answer.
        ::SetEvent(stopSeen_.get());
        ::WaitForSingleObject(stepsEnded_.get(), kCommandConnectWaitMs);
      }
      answer(type);
      if (type == qvl::ipc::CMD_TYPE_STOP) ::SetEvent(stopAnswered_.get());
      if (type == qvl::ipc::CMD_TYPE_STOP && text == L"/stop") onStop();
    }
  }

 private:
  void answer(uint16_t type) {
    std::vector<uint8_t> frame(qvl::ipc::kFrameBufferSize);
    size_t size = qvl::ipc::EncodeFrame(type, L"ok", frame.data());
    if (script_.emptyAnswers) size = 0;
    if (script_.badAnswers) size = 3;
    DWORD written = 0;
    ::WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(size), &written, nullptr);
  }

  void onStop() {
    if (script_.ignoreStop) return;
    if (script_.slowStop) ::Sleep(qvl::testtools::kSlowStopMs);
    ::SetEvent(stopSeen_.get());
    if (script_.waitsForStop) return;
    // The main thread ends the process itself once it sees the stop, after recording the
    // exchange it may be in the middle of (the answer to a completion, say); it gets a moment
    // for that before this thread ends the process for a main thread that is stuck.
    ::Sleep(kMainThreadGraceMs);
    g_record.exitProcess(0);
  }

  const SScript& script_;
  qvl::sys::UniqueHandle pipe_;
  qvl::sys::UniqueHandle connected_ = qvl::sys::CreateManualEvent(false);
  qvl::sys::UniqueHandle stopSeen_ = qvl::sys::CreateManualEvent(false);
  qvl::sys::UniqueHandle stepsEnded_ = qvl::sys::CreateManualEvent(false);
  qvl::sys::UniqueHandle stopAnswered_ = qvl::sys::CreateManualEvent(false);
  qvl::sys::CThread<2> thread_;
};

// The downloader's end of the callback pipe: one request, one answer.
class CCallbackClient {
 public:
  DWORD Connect(const std::wstring& name) {
    const std::wstring path = qvl::ipc::LocalPipePath(name);
    if (!::WaitNamedPipeW(path.c_str(), kCallbackWaitMs)) return ::GetLastError();
    pipe_.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe_) return ::GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr);
    return 0;
  }

  // Sends the request and reads its answer; false when no answer could be read.
  bool Request(uint16_t type, const std::wstring& text) {
    g_record.add(L"request", framePayload(type, text));
    const size_t size = qvl::ipc::EncodeFrame(type, text, buffer_.data());
    DWORD done = 0;
    if (size == 0 || !::WriteFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(size), &done, nullptr)) {
      g_record.add(L"noanswer", std::to_wstring(size == 0 ? ERROR_BUFFER_OVERFLOW : ::GetLastError()));
      return false;
    }
    if (!::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &done, nullptr)) {
      g_record.add(L"noanswer", std::to_wstring(::GetLastError()));
      return false;
    }
    if (done < qvl::ipc::kFrameHeaderSize || done != qvl::ipc::kFrameHeaderSize + qvl::ipc::GetU16LE(&buffer_[2])) {
      g_record.add(L"badanswer", std::to_wstring(done));
      return true;
    }
    g_record.add(L"answer", framePayload(qvl::ipc::GetU16LE(buffer_.data()),
                                         qvl::ipc::DecodeFrameText(buffer_.data() + 4, done - 4)));
    return true;
  }

  // A message too short to hold a frame header.
  void SendBadFrame() {
    const uint8_t bytes[2] = {qvl::ipc::REQ_TYPE_PROGRESS, 0};
    DWORD written = 0;
    ::WriteFile(pipe_.get(), bytes, sizeof(bytes), &written, nullptr);
    g_record.add(L"badframe");
  }

 private:
  qvl::sys::UniqueHandle pipe_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(qvl::ipc::kFrameBufferSize);
};

void signalEvent(const std::wstring& name) {
  qvl::sys::UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  const DWORD result = !event ? ::GetLastError() : (::SetEvent(event.get()) ? 0 : ::GetLastError());
  g_record.add(L"signal", name + L" " + std::to_wstring(result));
}

std::wstring progressText(int i) {
  return L"/downloadedbytes " + std::to_wstring(1024 * i) + L" /progress " + std::to_wstring(i) + L" /time " +
         std::to_wstring(i) + L" /speed " + std::to_wstring(i) + L".5";
}

std::wstring rtmpText(const SScriptStep& step) {
  std::wstring text = L"/socket 7 /packettype 20 ";
  if (step.hasSecond) text += L"/buffersize " + std::to_wstring(step.second) + L" ";
  return text + L"/value \"" + step.text + L"\"";
}

// Plays one step; false when the steps must end (the callback pipe is gone).
bool playStep(const SScriptStep& step, CCallbackClient& callbacks, HANDLE stopEvent) {
  using namespace qvl::ipc;
  switch (step.kind) {
    case StepKind::Progress:
      for (int i = 1; i <= step.number; ++i) {
        if (!callbacks.Request(REQ_TYPE_PROGRESS, progressText(i))) return false;
      }
      return true;
    case StepKind::Param:
      return callbacks.Request(REQ_TYPE_PARAM, L"/param 1 /output \"" + step.text + L"\"");
    case StepKind::Request:
      return callbacks.Request(static_cast<uint16_t>(step.number), step.text);
    case StepKind::Rtmp:
      return callbacks.Request(REQ_TYPE_SEND_RTMP, rtmpText(step));
    case StepKind::Complete:
      return callbacks.Request(REQ_TYPE_COMPLETED, L"");
    case StepKind::Stopped:
      return callbacks.Request(REQ_TYPE_STOPPED, L"");
    case StepKind::Error:
      return callbacks.Request(
          REQ_TYPE_ERROR, L"/error1 " + std::to_wstring(step.number) + L" /error2 " + std::to_wstring(step.second));
    case StepKind::BadFrame:
      callbacks.SendBadFrame();
      return true;
    case StepKind::Signal:
      signalEvent(step.text);
      return true;
    case StepKind::WaitStop:
      ::WaitForSingleObject(stopEvent, INFINITE);
      return true;
    case StepKind::Exit:
      g_record.exitProcess(step.number);
  }
  return true;
}

// Records what the process was started with; returns the named arguments.
std::map<std::wstring, std::wstring> recordStart() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  qvl::sys::UniqueLocal owned(reinterpret_cast<HLOCAL>(argv));
  const std::map<std::wstring, std::wstring> named =
      argv == nullptr ? std::map<std::wstring, std::wstring>() : namedArguments(count, argv);
  const auto pid = named.find(L"pid");
  const auto iid = named.find(L"iid");
  if (pid != named.end() && iid != named.end()) g_record.setPath(qvl::testtools::RecordPath(pid->second, iid->second));

  wchar_t module[1024] = {};
  ::GetModuleFileNameW(nullptr, module, 1024);
  g_record.add(L"start", module);
  g_record.add(L"cmdline", ::GetCommandLineW());
  g_record.add(L"argc", std::to_wstring(count));
  for (int i = 0; i < count && argv != nullptr; ++i) g_record.add(L"arg", argv[i]);
  g_record.add(L"pid", std::to_wstring(::GetCurrentProcessId()));
  return named;
}

}  // namespace

int wmain() {
  const std::map<std::wstring, std::wstring> named = recordStart();
  const auto argument = [&named](const wchar_t* name) {
    const auto found = named.find(name);
    return found == named.end() ? std::wstring() : found->second;
  };
  if (argument(L"key") != ZARN_LAUNCH_KEY) {
    g_record.add(L"key", L"bad");
    g_record.exitProcess(kExitBadKey);
  }
  g_record.add(L"key", L"ok");

  SScript script;
  std::wstring error;
  const uint32_t pid = static_cast<uint32_t>(std::wcstoul(argument(L"pid").c_str(), nullptr, 10));
  const uint64_t iid = std::wcstoull(argument(L"iid").c_str(), nullptr, 10);
  const bool hasIds = !argument(L"pid").empty() && !argument(L"iid").empty();
  if (!hasIds || !qvl::testtools::ParseScript(argument(L"url"), script, error)) {
    g_record.add(L"script-error", error.empty() ? L"missing /pid or /iid" : error);
    g_record.exitProcess(kExitBadArguments);
  }

  CCommandServer commands(script);
  if (!script.pipeGate.empty()) {
    // The library is running by now and tries to connect to a pipe that is not there yet.
    signalEvent(script.pipeGate);
    qvl::sys::UniqueHandle gate(::OpenEventW(SYNCHRONIZE, FALSE, (script.pipeGate + L"_open").c_str()));
    if (gate) ::WaitForSingleObject(gate.get(), kCommandConnectWaitMs);
    g_record.add(L"gate", gate ? L"opened" : L"missing");
  }
  if (!script.noCommandPipe) {
    const DWORD created = commands.Create(qvl::ipc::CommandPipeName(pid, iid));
    g_record.add(L"cmdpipe", created == 0 ? L"created" : L"failed " + std::to_wstring(created));
  }
  CCallbackClient callbacks;
  const DWORD connected = callbacks.Connect(qvl::ipc::CallbackPipeName(pid, iid));
  g_record.add(L"cbpipe", connected == 0 ? L"connected" : L"failed " + std::to_wstring(connected));
  if (connected != 0) g_record.exitProcess(kExitNoCallbackPipe);

  if (!script.early) ::WaitForSingleObject(commands.connectedEvent(), kCommandConnectWaitMs);
  for (const SScriptStep& step : script.steps) {
    if (!playStep(step, callbacks, commands.stopEvent())) break;
  }
  commands.stepsEnded();

  // The end of every script: wait for "/stop" (for ever with ignorestop or without a pipe;
  // the library's item then terminates the process).
  qvl::sys::UniqueHandle never = qvl::sys::CreateManualEvent(false);
  ::WaitForSingleObject(script.ignoreStop ? never.get() : commands.stopEvent(), INFINITE);
  // With answerlast the stop is seen before it is answered: the answer goes out first.
  if (script.answerLast) ::WaitForSingleObject(commands.stopAnsweredEvent(), kCommandConnectWaitMs);
  g_record.exitProcess(0);
}
