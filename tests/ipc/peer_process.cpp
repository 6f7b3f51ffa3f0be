#include "peer_process.h"

#include <chrono>
#include <cstdio>

// Without any separator, npos + 1 wraps to 0 and the result is empty.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD size = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, size);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The order matters: ending the peer closes its end of the pipe, which lets the blocked ReadFile
// return, and only then can the join finish. The reader uses the members, so it must be gone
// before they are destroyed.
PeerProcess::~PeerProcess() {
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 99);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  if (reader_.joinable()) reader_.join();
}

bool PeerProcess::start(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  qvl::sys::UniqueHandle writeEnd;
  HANDLE readEnd = nullptr;
  HANDLE writeRaw = nullptr;
  if (!::CreatePipe(&readEnd, &writeRaw, &inherit, 0)) return false;
  output_.reset(readEnd);
  writeEnd.reset(writeRaw);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = ProgramFolder() + L"pipe_peer.exe";
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeRaw;
  startup.hStdError = writeRaw;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION info{};
  BOOL launched =
      ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  if (!launched && ::GetLastError() == ERROR_INTERNAL_ERROR) {
    // Wine's own failure (its process creation answers STATUS_INTERNAL_ERROR when the new Unix
    // process ended before it had finished starting, seen under load): tried once more, and
    // said so.
    std::fprintf(stderr, "wine-retry: pipe_peer.exe: the launch failed with 1359 (Wine's); trying once more\n");
    launched = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &info);
  }
  if (!launched) return false;
  process_.reset(info.hProcess);
  processId_ = info.dwProcessId;
  qvl::sys::UniqueHandle thread(info.hThread);
  writeEnd.reset();  // only the child writes now, so the read ends when it exits
  reader_ = std::thread([this] { readOutput(); });
  return true;
}

// A read can stop in mid-line, so the rest stays in pending: "REA" followed by "DY\r\n" is stored
// once, as "READY".
void PeerProcess::readOutput() {
  std::string pending;
  char chunk[4096];
  DWORD read = 0;
  while (::ReadFile(output_.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    pending.append(chunk, read);
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Lines are not consumed: a second call with the same prefix returns the same first match. Once
// the output has ended, a missing line gives an empty result without waiting out the timeout.
std::string PeerProcess::waitLine(const std::string& prefix, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string found;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& line : lines_) {
      if (line.rfind(prefix, 0) == 0) {
        found = line;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> PeerProcess::linesAfterExit(const std::string& prefix, DWORD timeoutMs) {
  waitExit(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  // The process can exit before the reader has stored its last lines, so the end of the output is
  // awaited as well. Each of the two waits may take the full timeout.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
  std::vector<std::string> result;
  for (const auto& line : lines_) {
    if (line.rfind(prefix, 0) == 0) result.push_back(line);
  }
  return result;
}

long PeerProcess::waitExit(DWORD timeoutMs) {
  if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return static_cast<long>(code);
}
