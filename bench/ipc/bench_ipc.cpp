// bench_ipc: round trips of a progress-sized request through CServerPipe, next to the same
// peer over a raw overlapped named-pipe ping-pong on the Win32 calls, in the same run.
//
// Each phase starts bench_peer (a process of its own), which sends one request and waits
// for its answer, over and over. The rate is taken on the serving side between the
// request after the warm-up and the last one; CPU time is both processes' user + kernel
// time (GetProcessTimes; the peer reports its own) divided by the round trips.
#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "ipc/server_pipe.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvl::sys::UniqueHandle;

constexpr long kRoundTrips = 4000;
constexpr long kWarmUp = 200;
constexpr int kRounds = 5;

struct Result {
  double ratePerSecond = 0;
  double cpuMicrosPerTrip = 0;
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User + kernel time of a process, in 100 ns units.
ULONGLONG CpuTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  const auto value = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return value(kernel) + value(user);
}

// Times the serving side: stamps the request after the warm-up and the last one.
class Stopwatch {
 public:
  void onRequest() {
    const long n = ++count_;
    if (n == kWarmUp) ::QueryPerformanceCounter(&first_);
    if (n == kRoundTrips) ::QueryPerformanceCounter(&last_);
  }
  double rate() const { return static_cast<double>(kRoundTrips - kWarmUp) / Seconds(first_, last_); }

 private:
  std::atomic<long> count_{0};
  LARGE_INTEGER first_{};
  LARGE_INTEGER last_{};
};

std::wstring PeerPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD size = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, size);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"bench_peer.exe";
}

// Runs the peer against the pipe name to its end and reads the CPU time it reports; false
// when it failed. started, when given, learns the peer's process id as soon as it exists.
bool RunPeer(const std::wstring& name, ULONGLONG& peerCpu, qvl::ipc::CServerPipe* started = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return false;
  UniqueHandle output(readRaw);
  UniqueHandle writeEnd(writeRaw);
  ::SetHandleInformation(readRaw, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = PeerPath();
  std::wstring commandLine = L"\"" + program + L"\" " + name + L" " + std::to_wstring(kRoundTrips);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeRaw;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return false;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (started != nullptr) started->AcceptClient(info.dwProcessId);
  writeEnd.reset();
  std::string text;
  char chunk[64];
  DWORD read = 0;
  while (::ReadFile(output.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) text.append(chunk, read);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  peerCpu = std::strtoull(text.c_str(), nullptr, 10);
  return code == 0;
}

class OkCallback : public qvl::ipc::IServerPipeCallback {
 public:
  explicit OkCallback(Stopwatch& stopwatch) : stopwatch_(stopwatch) {}
  bool onPipeRequest(uint32_t, uint16_t type, const std::wstring&, uint16_t& replyType,
                     std::wstring& replyText) override {
    stopwatch_.onRequest();
    replyType = type;
    replyText = L"ok";
    return true;
  }
  void onPipeConnectFailed(uint32_t, DWORD) override {}
  void onPipeReadFailed(uint32_t, DWORD) override {}
  void onPipeWriteFailed(uint32_t, DWORD) override {}

 private:
  Stopwatch& stopwatch_;
};

bool MeasureServerPipe(const std::wstring& name, Result& result) {
  Stopwatch stopwatch;
  OkCallback callback(stopwatch);
  qvl::ipc::CServerPipe server;
  const ULONGLONG cpuBefore = CpuTime(::GetCurrentProcess());
  if (server.Create(name, &callback) != 0) return false;
  ULONGLONG peerCpu = 0;
  const bool ok = RunPeer(name, peerCpu, &server);
  server.Stop();
  const ULONGLONG ownCpu = CpuTime(::GetCurrentProcess()) - cpuBefore;
  result.ratePerSecond = stopwatch.rate();
  result.cpuMicrosPerTrip = static_cast<double>(ownCpu + peerCpu) / 10.0 / kRoundTrips;
  return ok;
}

// The baseline: one overlapped read of the whole message, one overlapped write of a fixed
// answer, on a thread of its own. With splitRead the request is read as the frame format
// asks of its reader, header first and then the rest: the same reads CServerPipe makes.
void RawServe(HANDLE pipe, HANDLE event, bool splitRead, Stopwatch& stopwatch) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD done = 0;
  if (!::ConnectNamedPipe(pipe, &overlapped)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      ::GetOverlappedResult(pipe, &overlapped, &done, TRUE);
    } else if (error != ERROR_PIPE_CONNECTED) {
      return;
    }
  }
  std::vector<uint8_t> request(qvl::ipc::kFrameBufferSize);
  const auto read = [&](DWORD count) {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    if (!::ReadFile(pipe, request.data(), count, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return false;
    }
    ::WaitForSingleObject(event, INFINITE);
    return ::GetOverlappedResult(pipe, &overlapped, &done, FALSE) || ::GetLastError() == ERROR_MORE_DATA;
  };
  const uint8_t answer[] = {26, 0, 4, 0, 0, 'o', 0, 'k'};
  for (;;) {
    if (!read(splitRead ? 4 : static_cast<DWORD>(request.size()))) break;
    if (splitRead && !read(static_cast<DWORD>(request.size()))) break;
    stopwatch.onRequest();
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    if (!::WriteFile(pipe, answer, sizeof(answer), nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) break;
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE)) break;
  }
  ::DisconnectNamedPipe(pipe);
}

bool MeasureRaw(const std::wstring& name, bool splitRead, Result& result) {
  Stopwatch stopwatch;
  const ULONGLONG cpuBefore = CpuTime(::GetCurrentProcess());
  UniqueHandle pipe(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65535, 65535, 0,
                                       nullptr));
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe || !event) return false;
  std::thread server(RawServe, pipe.get(), event.get(), splitRead, std::ref(stopwatch));
  ULONGLONG peerCpu = 0;
  const bool ok = RunPeer(name, peerCpu);
  server.join();  // the peer's exit breaks the pipe and ends the loop
  const ULONGLONG ownCpu = CpuTime(::GetCurrentProcess()) - cpuBefore;
  result.ratePerSecond = stopwatch.rate();
  result.cpuMicrosPerTrip = static_cast<double>(ownCpu + peerCpu) / 10.0 / kRoundTrips;
  return ok;
}

const Result& Median(std::vector<Result>& results) {
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.ratePerSecond < b.ratePerSecond; });
  return results[results.size() / 2];
}

void PrintLine(const char* what, const Result& result) {
  std::printf("%-34s %6.0f round trips/s, %6.1f us CPU per round trip\n", what, result.ratePerSecond,
              result.cpuMicrosPerTrip);
}

}  // namespace

int main() {
  std::vector<Result> raw, rawSplit, server;
  uint64_t id = 1;
  const auto nextName = [&] { return qvl::ipc::CallbackPipeName(::GetCurrentProcessId(), id++); };
  for (int round = 0; round < kRounds; ++round) {
    Result r, rs, s;
    if (!MeasureRaw(nextName(), false, r) || !MeasureRaw(nextName(), true, rs)) {
      std::fprintf(stderr, "raw round trips failed\n");
      return 1;
    }
    if (!MeasureServerPipe(nextName(), s)) {
      std::fprintf(stderr, "CServerPipe round trips failed\n");
      return 1;
    }
    raw.push_back(r);
    rawSplit.push_back(rs);
    server.push_back(s);
    std::printf("run %d: raw %.0f/s, raw split read %.0f/s, CServerPipe %.0f/s\n", round + 1, r.ratePerSecond,
                rs.ratePerSecond, s.ratePerSecond);
  }
  std::printf("%ld round trips per run (rate over the last %ld), median of %d runs:\n", kRoundTrips,
              kRoundTrips - kWarmUp, kRounds);
  const Result& rawMedian = Median(raw);
  const Result& splitMedian = Median(rawSplit);
  const Result& serverMedian = Median(server);
  PrintLine("raw overlapped pipe (baseline)", rawMedian);
  PrintLine("raw, header and text read apart", splitMedian);
  PrintLine("CServerPipe", serverMedian);
  std::printf("ratio CServerPipe / raw: %.2f (goal >= 0.80); CServerPipe / raw split read: %.2f\n",
              serverMedian.ratePerSecond / rawMedian.ratePerSecond,
              serverMedian.ratePerSecond / splitMedian.ratePerSecond);
  return 0;
}
