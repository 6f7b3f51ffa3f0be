// dl_host: plays the library's side of ONE download, without the library, so the downloader
// can be driven and watched from a test script.
//
//   dl_host.exe --exe PATH --url URL --output PATH [options]
//
//   --title T              title argument (default "test")
//   --format N             format argument (default 0)
//   --iid N                download identifier (default 1)
//   --key K                launch key (default: the build's shared launch key)
//   --omit NAME            leave the argument NAME (key, pid, iid, url, title, output, format)
//                          off the command line
//   --timeout S            bound of the whole run in seconds (default 60); then the downloader
//                          is terminated and dl_host exits with 250
//   --stop-after S         send "/stop" S seconds after the launch
//   --stop-on-progress N   send "/stop" after the N-th progress request
//   --silent-after-stop    like the library: requests that arrive after "/stop" was decided on
//                          are read and printed but not answered
//   --command TEXT         send TEXT as a custom command (type 10000) after the first progress
//                          request, or at --command-after S seconds; before any stop. May be
//                          given more than once: sent in order, each after the previous answer
//   --command-after S
//   --hold-first-progress  answer the first progress request only once the custom commands
//                          have been answered (at most 1.5 s, within the downloader's wait),
//                          so that they are answered while the downloader waits for it
//
// The exchange it serves (frames of src/ipc/frame.h on both pipes):
//
//   dl_host                                         downloader
//     create \\.\pipe\PIPE_<pid>_<iid>_AB98...  (callback pipe, server)
//     CreateProcess "zarn.exe" /key .. /pid .. /iid .. /url .. /title .. /output .. /format ..
//                                                   creates \\.\pipe\PIPE_<pid>_<iid>_AE8E...
//     open command pipe (client)  <-------------->  (command pipe, server)
//                                 <---- request --  progress 26, param 2, error 25, ...
//                                 --- "ok" ------>  (same type as the request)
//     "/stop" (3) or custom (10000) -> command pipe -> answer frame
//                                 <---- 27/28/25 --  end report, then the process ends
//
// Every line on stdout is one JSON object; "time" is seconds since the launch:
//   {"time":t,"event":"launch-retry","code":1359}  Wine's failed process creation, tried again
//   {"time":t,"event":"launched","pid":N,"cmdline":"..."}
//   {"time":t,"event":"command_pipe","found":true|false,"message":true|false}
//   {"time":t,"event":"command_pipe_dacl","readable":true|false,"aces":N,"only_user":true|false,
//    "protected":true|false}                       who the command pipe admits
//   {"time":t,"event":"callback_connected"}
//   {"time":t,"type":26,"text":"/downloadedbytes ...","answered":true}   one per request
//   {"time":t,"event":"sent","type":3,"text":"/stop"}
//   {"time":t,"event":"answer","type":N,"text":"...","ok":true|false}
//   {"time":t,"event":"exit","code":N}
//   {"time":t,"event":"timeout"} / {"time":t,"event":"error","what":"...","code":N}
// The exit code is the downloader's; 250 on timeout, 251 for a failure of dl_host itself.
// stderr says that dl_host started and how it ends ("dl_host: exit N: why"), also when an
// uncaught exception or a crash ends it, so that an exit code with no line at all means that
// the process was ended from outside (Wine, a kill).
#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"
#include "sys/user_only_security.h"
#include "sys/win.h"

#include <aclapi.h>
#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvl::sys::UniqueHandle;

constexpr int kExitTimeout = 250;
constexpr int kExitHostFailure = 251;
constexpr DWORD kCommandPipeSearchMs = 5000;  // the library gives up after about five seconds
constexpr DWORD kCommandAnswerMs = 5000;

// ---- options

struct SOptions {
  std::wstring exe, url, output, title = L"test", key = ZARN_LAUNCH_KEY;
  std::vector<std::wstring> omit, commands;
  int format = 0;
  unsigned long long iid = 1;
  double timeoutSec = 60, stopAfterSec = -1, commandAfterSec = -1;
  int stopOnProgress = 0;
  bool silentAfterStop = false;
  bool holdFirstProgress = false;
};

bool ParseOptions(int argc, wchar_t** argv, SOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool hasValue = i + 1 < argc;
    auto next = [&]() { return std::wstring(argv[++i]); };
    if (a == L"--silent-after-stop") {
      o.silentAfterStop = true;
    } else if (a == L"--hold-first-progress") {
      o.holdFirstProgress = true;
    } else if (!hasValue) {
      return false;
    } else if (a == L"--exe") {
      o.exe = next();
    } else if (a == L"--url") {
      o.url = next();
    } else if (a == L"--output") {
      o.output = next();
    } else if (a == L"--title") {
      o.title = next();
    } else if (a == L"--key") {
      o.key = next();
    } else if (a == L"--omit") {
      o.omit.push_back(next());
    } else if (a == L"--format") {
      o.format = _wtoi(next().c_str());
    } else if (a == L"--iid") {
      o.iid = _wcstoui64(next().c_str(), nullptr, 10);
    } else if (a == L"--timeout") {
      o.timeoutSec = _wtof(next().c_str());
    } else if (a == L"--stop-after") {
      o.stopAfterSec = _wtof(next().c_str());
    } else if (a == L"--stop-on-progress") {
      o.stopOnProgress = _wtoi(next().c_str());
    } else if (a == L"--command") {
      o.commands.push_back(next());
    } else if (a == L"--command-after") {
      o.commandAfterSec = _wtof(next().c_str());
    } else {
      return false;
    }
  }
  return !o.exe.empty();
}

// ---- output

std::mutex g_printLock;
LARGE_INTEGER g_start{}, g_frequency{};

double Now() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart - g_start.QuadPart) / static_cast<double>(g_frequency.QuadPart);
}

// JSON string body; \u escapes are UTF-16 units, so the wide text passes through unchanged.
std::string JsonText(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c == L'"') {
      out += "\\\"";
    } else if (c == L'\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<uint16_t>(c)));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Prints {"time":..., <fields>} as one line.
void PrintLine(const std::string& fields) {
  std::lock_guard<std::mutex> lock(g_printLock);
  std::printf("{\"time\":%.4f,%s}\n", Now(), fields.c_str());
  std::fflush(stdout);
}

void PrintEvent(const char* name, const std::string& more = "") {
  PrintLine(std::string("\"event\":\"") + name + "\"" + (more.empty() ? "" : "," + more));
}

void PrintError(const char* what, DWORD code) {
  PrintEvent("error", std::string("\"what\":\"") + what + "\",\"code\":" + std::to_string(code));
}

// ---- command line of the downloader

// Quotes a value so that CommandLineToArgvW gives it back unchanged: a quote inside becomes \",
// and a run of backslashes before a quote (or before the closing quote) is doubled.
std::wstring Quote(const std::wstring& value) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring BuildCommandLine(const SOptions& o, DWORD pid) {
  std::wstring line = L"\"" + o.exe + L"\" ";
  auto add = [&](const wchar_t* name, const std::wstring& value) {
    for (const auto& skip : o.omit) {
      if (skip == name) return;
    }
    line += L"/" + std::wstring(name) + L" " + value + L" ";
  };
  add(L"key", Quote(o.key));
  add(L"pid", std::to_wstring(pid));
  add(L"iid", std::to_wstring(o.iid));
  add(L"url", Quote(o.url));
  add(L"title", Quote(o.title));
  add(L"output", Quote(o.output));
  add(L"format", std::to_wstring(o.format));
  return line;
}

// ---- overlapped I/O with a bound

// Waits for an overlapped operation; false (and the I/O cancelled) after timeoutMs.
bool FinishIo(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD timeoutMs, DWORD& bytes, DWORD& error) {
  error = 0;
  bytes = 0;
  if (!started) {
    error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return false;
    error = 0;
    if (::WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
      ::CancelIo(h);
      ::GetOverlappedResult(h, &ov, &bytes, TRUE);
      error = WAIT_TIMEOUT;
      return false;
    }
  }
  if (!::GetOverlappedResult(h, &ov, &bytes, FALSE)) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

DWORD MsUntil(double deadline) {
  const double left = deadline - Now();
  return left <= 0 ? 0 : static_cast<DWORD>(left * 1000.0);
}

// ---- shared state between the callback reader (main thread) and the command sender

class CSession {
 public:
  void onProgress() {
    std::lock_guard<std::mutex> lock(lock_);
    ++progressCount_;
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    changed_.notify_all();
  }
  // Waits until `seconds` after the launch (if >= 0) or the n-th progress (if n > 0);
  // false when the session finished first.
  bool waitFor(double seconds, int progressN) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      if (finished_) return false;
      if (progressN > 0 && progressCount_ >= progressN) return true;
      if (seconds >= 0 && Now() >= seconds) return true;
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_;
  }
  void commandsAnswered() {
    std::lock_guard<std::mutex> lock(lock_);
    commandsAnswered_ = true;
    changed_.notify_all();
  }
  // Waits until the custom commands have been answered; false after `seconds`.
  bool waitCommandsAnswered(double seconds) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return commandsAnswered_; });
  }
  std::atomic<bool> stopDecided{false};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int progressCount_ = 0;
  bool finished_ = false;
  bool commandsAnswered_ = false;
};

// ---- command pipe client

class CCommandSender {
 public:
  CCommandSender(const SOptions& o, CSession& session, HANDLE process, const std::wstring& path)
      : options_(o), session_(session), process_(process), path_(path) {}

  void run() {
    if (!connect()) return;
    if (!options_.commands.empty()) {
      const bool onTime = options_.commandAfterSec >= 0;
      if (!session_.waitFor(onTime ? options_.commandAfterSec : -1, onTime ? 0 : 1)) return;
      for (const auto& command : options_.commands) send(qvl::ipc::CMD_TYPE_CUSTOM, command);
      session_.commandsAnswered();
    }
    if (options_.stopAfterSec >= 0 || options_.stopOnProgress > 0) {
      if (!session_.waitFor(options_.stopAfterSec, options_.stopOnProgress)) return;
      // The library decides to stop before it sends the command; from then on it may leave
      // the downloader's requests unanswered.
      session_.stopDecided = true;
      send(qvl::ipc::CMD_TYPE_STOP, L"/stop");
    }
  }

 private:
  // Looks for the command pipe like the library does: repeatedly, for about five seconds.
  bool connect() {
    const double deadline = Now() + kCommandPipeSearchMs / 1000.0;
    for (;;) {
      pipe_.reset(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
      if (pipe_) break;
      const DWORD error = ::GetLastError();
      if (error == ERROR_PIPE_BUSY) ::WaitNamedPipeW(path_.c_str(), 50);
      if (Now() >= deadline || session_.finished() || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        PrintEvent("command_pipe", "\"found\":false,\"message\":false,\"code\":" + std::to_string(error));
        return false;
      }
      ::Sleep(20);
    }
    DWORD flags = 0;
    const bool message =
        ::GetNamedPipeInfo(pipe_.get(), &flags, nullptr, nullptr, nullptr) && (flags & PIPE_TYPE_MESSAGE) != 0;
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr);
    PrintEvent("command_pipe", std::string("\"found\":true,\"message\":") + (message ? "true" : "false"));
    printDacl();
    return true;
  }

  // Reports whether the pipe's DACL grants access to the current user's SID and nobody else.
  void printDacl() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    const DWORD error = ::GetSecurityInfo(pipe_.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &dacl, nullptr, &descriptor);
    qvl::sys::UniqueLocal descriptorMemory(descriptor);
    std::vector<uint8_t> user = CurrentUserSid();
    if (error != ERROR_SUCCESS || dacl == nullptr || user.empty()) {
      PrintEvent("command_pipe_dacl", "\"readable\":false,\"code\":" + std::to_string(error) +
                                          ",\"null_dacl\":" + (error == ERROR_SUCCESS && !dacl ? "true" : "false"));
      return;
    }
    bool onlyUser = dacl->AceCount > 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) {
        onlyUser = false;
        continue;
      }
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // denies admit nobody
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          !::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, user.data())) {
        onlyUser = false;
      }
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    PrintEvent("command_pipe_dacl", "\"readable\":true,\"aces\":" + std::to_string(dacl->AceCount) +
                                        ",\"only_user\":" + (onlyUser ? "true" : "false") +
                                        ",\"protected\":" + ((control & SE_DACL_PROTECTED) ? "true" : "false"));
  }

  static std::vector<uint8_t> CurrentUserSid() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const uint8_t*>(user->User.Sid);
    return std::vector<uint8_t>(sid, sid + length);
  }

  void send(uint16_t type, const std::wstring& text) {
    std::vector<uint8_t> frame(qvl::ipc::kFrameBufferSize);
    const size_t size = qvl::ipc::EncodeFrame(type, text, frame.data());
    PrintEvent("sent", "\"type\":" + std::to_string(type) + ",\"text\":\"" + JsonText(text) + "\"");
    UniqueHandle event = qvl::sys::CreateManualEvent(false);
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD bytes = 0, error = 0;
    BOOL ok = ::WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(size), nullptr, &ov);
    if (!FinishIo(pipe_.get(), ov, ok, kCommandAnswerMs, bytes, error)) {
      PrintEvent("answer", "\"ok\":false,\"stage\":\"write\",\"code\":" + std::to_string(error));
      return;
    }
    ::ResetEvent(event.get());
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ok = ::ReadFile(pipe_.get(), frame.data(), static_cast<DWORD>(frame.size()), nullptr, &ov);
    if (!FinishIo(pipe_.get(), ov, ok, kCommandAnswerMs, bytes, error)) {
      PrintEvent("answer", "\"ok\":false,\"stage\":\"read\",\"code\":" + std::to_string(error));
      return;
    }
    if (bytes == 0) {  // an empty message is a valid answer too
      PrintEvent("answer", "\"ok\":true,\"type\":-1,\"text\":\"\"");
      return;
    }
    const bool wellFormed = bytes >= qvl::ipc::kFrameHeaderSize &&
                            qvl::ipc::GetU16LE(frame.data() + 2) == bytes - qvl::ipc::kFrameHeaderSize;
    const std::wstring answer =
        bytes >= qvl::ipc::kFrameHeaderSize
            ? qvl::ipc::DecodeFrameText(frame.data() + qvl::ipc::kFrameHeaderSize, bytes - qvl::ipc::kFrameHeaderSize)
            : std::wstring();
    PrintEvent("answer", std::string("\"ok\":") + (wellFormed ? "true" : "false") +
                             ",\"type\":" + std::to_string(qvl::ipc::GetU16LE(frame.data())) + ",\"text\":\"" +
                             JsonText(answer) + "\"");
  }

  const SOptions& options_;
  CSession& session_;
  HANDLE process_;  // owned by main
  std::wstring path_;
  UniqueHandle pipe_;
};

// ---- callback pipe server (main thread)

// Serves the callback pipe until the downloader closes it or the deadline passes.
// Returns false on timeout.
bool ServeCallbacks(HANDLE pipe, HANDLE process, const SOptions& o, CSession& session, double deadline) {
  UniqueHandle event = qvl::sys::CreateManualEvent(false);
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (!::ConnectNamedPipe(pipe, &ov)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {event.get(), process};
      const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, MsUntil(deadline));
      if (w == WAIT_TIMEOUT) {
        ::CancelIo(pipe);
        return false;
      }
      if (w != WAIT_OBJECT_0) {  // the process ended without connecting
        ::CancelIo(pipe);
        return true;
      }
      DWORD unused = 0;
      if (!::GetOverlappedResult(pipe, &ov, &unused, FALSE)) {
        PrintError("connect", ::GetLastError());
        return true;
      }
    } else if (error != ERROR_PIPE_CONNECTED) {
      PrintError("connect", error);
      return true;
    }
  }
  PrintEvent("callback_connected");

  std::vector<uint8_t> buffer(qvl::ipc::kFrameBufferSize);
  bool heldOnce = false;
  for (;;) {
    ::ResetEvent(event.get());
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    DWORD bytes = 0, error = 0;
    const BOOL ok = ::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov);
    if (!FinishIo(pipe, ov, ok, MsUntil(deadline), bytes, error)) {
      if (error == WAIT_TIMEOUT) return false;
      if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) PrintError("read", error);
      return true;
    }
    if (bytes < qvl::ipc::kFrameHeaderSize) {
      PrintError("short_frame", bytes);
      continue;
    }
    const uint16_t type = qvl::ipc::GetU16LE(buffer.data());
    const size_t length = qvl::ipc::GetU16LE(buffer.data() + 2);
    if (length != bytes - qvl::ipc::kFrameHeaderSize) PrintError("length_mismatch", bytes);
    const std::wstring text =
        qvl::ipc::DecodeFrameText(buffer.data() + qvl::ipc::kFrameHeaderSize, bytes - qvl::ipc::kFrameHeaderSize);
    const bool answer = !(o.silentAfterStop && session.stopDecided);
    PrintLine("\"type\":" + std::to_string(type) + ",\"text\":\"" + JsonText(text) +
              "\",\"answered\":" + (answer ? "true" : "false"));
    if (type == qvl::ipc::REQ_TYPE_PROGRESS) {
      session.onProgress();
      if (o.holdFirstProgress && !heldOnce) {
        heldOnce = true;
        if (!session.waitCommandsAnswered(1.5)) PrintError("hold_first_progress", WAIT_TIMEOUT);
      }
    }
    if (!answer) continue;
    const size_t size = qvl::ipc::EncodeFrame(type, L"ok", buffer.data());
    ::ResetEvent(event.get());
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    const BOOL wrote = ::WriteFile(pipe, buffer.data(), static_cast<DWORD>(size), nullptr, &ov);
    if (!FinishIo(pipe, ov, wrote, MsUntil(deadline), bytes, error)) {
      if (error == WAIT_TIMEOUT) return false;
      PrintError("write", error);
    }
  }
}

int Run(const SOptions& o) {
  const DWORD pid = ::GetCurrentProcessId();
  qvl::sys::CUserOnlySecurity security;
  const std::wstring callbackPath = qvl::ipc::LocalPipePath(qvl::ipc::CallbackPipeName(pid, o.iid));
  UniqueHandle pipe(::CreateNamedPipeW(
      callbackPath.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, qvl::ipc::kFrameBufferSize, qvl::ipc::kFrameBufferSize,
      0, security.attributes()));
  if (!pipe) {
    PrintError("create_pipe", ::GetLastError());
    return kExitHostFailure;
  }

  // Launched the way the library launches it: inheritable process handle, no standard handles.
  std::wstring commandLine = BuildCommandLine(o, pid);
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  SECURITY_ATTRIBUTES processAttributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  ::QueryPerformanceCounter(&g_start);
  BOOL launched = ::CreateProcessW(nullptr, mutableLine.data(), &processAttributes, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
  if (!launched && ::GetLastError() == ERROR_INTERNAL_ERROR) {
    // Wine's own failure: its process creation answers STATUS_INTERNAL_ERROR when the new Unix
    // process ended before it had finished starting (seen under load). Windows has no such
    // answer for an executable it can run; the test run is told, and the launch is tried once
    // more.
    PrintEvent("launch-retry", "\"code\":" + std::to_string(ERROR_INTERNAL_ERROR));
    launched = ::CreateProcessW(nullptr, mutableLine.data(), &processAttributes, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &info);
  }
  if (!launched) {
    PrintError("launch", ::GetLastError());
    return kExitHostFailure;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  PrintEvent("launched",
             "\"pid\":" + std::to_string(info.dwProcessId) + ",\"cmdline\":\"" + JsonText(commandLine) + "\"");

  const double deadline = o.timeoutSec;
  CSession session;
  CCommandSender sender(o, session, process.get(), qvl::ipc::LocalPipePath(qvl::ipc::CommandPipeName(pid, o.iid)));
  std::thread senderThread([&sender] { sender.run(); });

  bool inTime = ServeCallbacks(pipe.get(), process.get(), o, session, deadline);
  if (inTime && ::WaitForSingleObject(process.get(), MsUntil(deadline)) != WAIT_OBJECT_0) inTime = false;
  int code = kExitTimeout;
  if (inTime) {
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.get(), &exitCode);
    PrintEvent("exit", "\"code\":" + std::to_string(exitCode));
    code = static_cast<int>(exitCode);
  } else {
    PrintEvent("timeout");
    ::TerminateProcess(process.get(), kExitTimeout);
    ::WaitForSingleObject(process.get(), 5000);
  }
  session.finish();
  senderThread.join();
  return code;
}

// What stderr says about dl_host's own start and end.
void Say(const char* text, unsigned long number, const char* why = "") {
  std::fprintf(stderr, "dl_host: %s %lu%s%s\n", text, number, *why != 0 ? ": " : "", why);
  std::fflush(stderr);
}

const char* WhyItExits(int code) {
  if (code == kExitTimeout) return "the run's time-out";
  if (code == kExitHostFailure) return "a failure of dl_host (its error line says which)";
  return "the downloader's exit code";
}

LONG WINAPI SayCrash(EXCEPTION_POINTERS* exception) {
  std::fprintf(stderr, "dl_host: crashed with exception 0x%08lx\n", exception->ExceptionRecord->ExceptionCode);
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main() {
  Say("started, process", ::GetCurrentProcessId());
  ::SetUnhandledExceptionFilter(SayCrash);
  std::set_terminate([] {
    Say("ended by an uncaught exception, exit", kExitHostFailure);
    std::_Exit(kExitHostFailure);
  });
  ::QueryPerformanceFrequency(&g_frequency);
  ::QueryPerformanceCounter(&g_start);
  int argc = 0;
  qvl::sys::UniqueLocal argvMemory(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  auto argv = static_cast<wchar_t**>(argvMemory.get());
  SOptions options;
  if (argv == nullptr || !ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: dl_host --exe PATH --url URL --output PATH [options] (see dl_host.cpp)\n");
    Say("exit", kExitHostFailure, "bad usage");
    return kExitHostFailure;
  }
  const int code = Run(options);
  Say("exit", static_cast<unsigned long>(code), WhyItExits(code));
  return code;
}
