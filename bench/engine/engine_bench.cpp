// Engine benchmark: what a host sees of the library's cost, each figure printed next to a
// baseline measured in the same run.
//
// The program is its own downloader: installed beside itself as zarn.exe, it is started by
// the library with the usual arguments and then plays the URL "bench:<mode>":
//   bench:progress:<count>   <count> progress requests back to back; /downloadedbytes carries
//                            the QueryPerformanceCounter reading when the request is sent,
//                            /progress the previous request's round trip in microseconds
//   bench:idle               nothing until "/stop"
// QueryPerformanceCounter is one clock for every process, so the host's onDownloadProgress
// can tell how long a report took to reach it.
//
// Figures:
//   1. latency from a downloader's progress request to onDownloadProgress (median, p99),
//      baseline: the downloader's own request round trip on the callback pipe
//   2. host CPU while 32 downloads run with no progress for 10 s, baseline: 10 s with the
//      engine started and nothing registered (goal: under 1% of one core)
//   3. private bytes per running download (goal: under 1 MiB), baseline: the engine started
//      with nothing registered
//   4. registrations per second and a full enumeration with 10000 registered, baseline:
//      the same number of calls of a trivial export (hrtmp_downloadCount)
#include "ipc/client_pipe.h"
#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "ipc/server_pipe.h"
#include "sys/config.h"
#include "sys/unique_handle.h"
#include "sys/win.h"
#include "zarnlib_loader.h"

#include <process.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

int64_t Now() {
  LARGE_INTEGER value;
  ::QueryPerformanceCounter(&value);
  return value.QuadPart;
}

double Microseconds(int64_t ticks) {
  static const double frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return static_cast<double>(value.QuadPart);
  }();
  return ticks * 1e6 / frequency;
}

// ---- downloader mode ------------------------------------------------------------------

// Answers every command with "ok"; "/stop" also ends the downloader.
class CCommands final : public qvl::ipc::IServerPipeCallback {
 public:
  qvl::sys::UniqueHandle stopped = qvl::sys::CreateManualEvent(false);
  bool onPipeRequest(uint32_t, uint16_t type, const std::wstring&, uint16_t& replyType,
                     std::wstring& replyText) override {
    replyType = type;
    replyText = L"ok";
    if (type == qvl::ipc::CMD_TYPE_STOP) ::SetEvent(stopped.get());
    return true;
  }
  void onPipeConnectFailed(uint32_t, DWORD) override {}
  void onPipeReadFailed(uint32_t, DWORD) override {}
  void onPipeWriteFailed(uint32_t, DWORD) override {}
};

int RunAsDownloader(const std::map<std::wstring, std::wstring>& args) {
  const uint32_t pid = static_cast<uint32_t>(std::wcstoul(args.at(L"pid").c_str(), nullptr, 10));
  const uint64_t iid = std::wcstoull(args.at(L"iid").c_str(), nullptr, 10);
  const std::wstring url = args.at(L"url");
  CCommands commands;
  qvl::ipc::CServerPipe commandPipe;
  if (commandPipe.Create(qvl::ipc::CommandPipeName(pid, iid), &commands) != 0) return 2;
  commandPipe.AcceptClient(pid);
  qvl::ipc::CClientPipe callbacks;
  if (callbacks.Connect(qvl::ipc::CallbackPipeName(pid, iid), pid) != 0) return 3;
  if (url.rfind(L"bench:progress:", 0) == 0) {
    const int count = _wtoi(url.c_str() + 15);
    double previousRoundTrip = 0;
    for (int i = 0; i < count; ++i) {
      const int64_t sent = Now();
      const std::wstring text = L"/downloadedbytes " + std::to_wstring(sent) + L" /progress " +
                                std::to_wstring(previousRoundTrip) + L" /time 0 /speed 0";
      uint16_t replyType = 0;
      std::wstring reply;
      if (callbacks.Transact(qvl::ipc::REQ_TYPE_PROGRESS, text, replyType, reply) != 0) break;
      previousRoundTrip = Microseconds(Now() - sent);
    }
    uint16_t replyType = 0;
    std::wstring reply;
    callbacks.Transact(qvl::ipc::REQ_TYPE_COMPLETED, L"", replyType, reply);
  }
  ::WaitForSingleObject(commands.stopped.get(), INFINITE);
  commandPipe.Stop();
  return 0;
}

// ---- host mode ------------------------------------------------------------------------

class CBenchHost final : public hrtmp::IDownloadCallback {
 public:
  std::mutex lock;
  std::vector<double> latencies, roundTrips;
  std::atomic<int> started{0}, ended{0};

  void __cdecl onDownloadStarted(uint64_t) override { ++started; }
  void __cdecl onDownloadCompleted(uint64_t) override { ++ended; }
  void __cdecl onDownloadEvent23(uint64_t) override {}
  void __cdecl onDownloadEvent24(uint64_t) override {}
  void __cdecl onDownloadStopped(uint64_t) override { ++ended; }
  void __cdecl onDownloadProgress(uint64_t, uint64_t sent, float roundTrip, float, float) override {
    const double latency = Microseconds(Now() - static_cast<int64_t>(sent));
    std::lock_guard<std::mutex> guard(lock);
    latencies.push_back(latency);
    if (roundTrip > 0) roundTrips.push_back(roundTrip);
  }
  void __cdecl onDownloadFailed(uint64_t, uint32_t, uint32_t) override { ++ended; }
  void __cdecl onDownloadParamChanged(uint64_t, uint32_t) override {}
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
  // Wine leaves PrivateUsage at 0; PagefileUsage is the same commit charge on Windows and is
  // filled in by Wine.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

unsigned __stdcall WaitForEvent(void* event) {
  ::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

// What one idle thread adds to the private bytes (each running download has its pipe
// thread): 32 threads started, measured and ended again.
double IdleThreadBytes() {
  qvl::sys::UniqueHandle release = qvl::sys::CreateManualEvent(false);
  const size_t before = PrivateBytes();
  std::vector<qvl::sys::UniqueHandle> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back(
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &WaitForEvent, release.get(), 0, nullptr)));
  }
  ::Sleep(200);
  const size_t after = PrivateBytes();
  ::SetEvent(release.get());
  for (auto& thread : threads) ::WaitForSingleObject(thread.get(), INFINITE);
  return (static_cast<double>(after) - static_cast<double>(before)) / 32;
}

bool WaitUntil(const std::atomic<int>& counter, int value, DWORD timeoutMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (counter.load() < value) {
    if (::GetTickCount64() > end) return false;
    ::Sleep(10);
  }
  return true;
}

void SetDownloadThreads(DWORD value) {
  qvl::sys::UniqueRegKey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (value == 0) {
    ::RegDeleteValueW(key.get(), qvl::sys::kDownloadThreadsValue);
  } else {
    ::RegSetValueExW(key.get(), qvl::sys::kDownloadThreadsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value));
  }
}

int RunAsHost() {
  SetDownloadThreads(32);
  CBenchHost host;
  {
    qvl::apitest::CZarnLib lib;
    if (!lib.ok()) {
      std::printf("cannot load zarnlib.dll: %s\n", lib.missing().c_str());
      return 1;
    }
    lib->setDownloadCallback(&host);
    lib->start();

    // 1. Latency.
    lib->startDownload(nullptr, L"x", L"bench:progress:3000", nullptr, nullptr, 0);
    if (!WaitUntil(host.ended, 1, 120000)) std::printf("progress download did not end\n");
    {
      std::lock_guard<std::mutex> guard(host.lock);
      std::printf("progress latency, request to onDownloadProgress: median %.0f us, p99 %.0f us (%zu reports)\n",
                  Percentile(host.latencies, 0.5), Percentile(host.latencies, 0.99), host.latencies.size());
      std::printf("  baseline, the downloader's request round trip:    median %.0f us, p99 %.0f us\n",
                  Percentile(host.roundTrips, 0.5), Percentile(host.roundTrips, 0.99));
    }

    // 2 and 3. An idle engine, then 32 idle downloads.
    ::Sleep(1000);
    const size_t bytesIdle = PrivateBytes();
    double cpu = ProcessCpuSeconds();
    ::Sleep(10000);
    const double cpuIdle = ProcessCpuSeconds() - cpu;
    const int startedBefore = host.started.load();
    for (int i = 0; i < 32; ++i) lib->startDownload(nullptr, L"x", L"bench:idle", nullptr, nullptr, 0);
    if (!WaitUntil(host.started, startedBefore + 32, 60000)) std::printf("not all 32 downloads started\n");
    ::Sleep(3000);  // past the start-up of every run (connect attempts, first requests)
    cpu = ProcessCpuSeconds();
    ::Sleep(10000);
    const double cpuRunning = ProcessCpuSeconds() - cpu;
    const size_t bytesRunning = PrivateBytes();
    // Wine's process times move in steps of one clock tick (10 ms), so 0 means below 0.1%.
    std::printf("host CPU over 10 s with 32 idle downloads: %.0f ms, %.2f%% of one core (goal < 1%%)\n",
                cpuRunning * 1000, cpuRunning * 10);
    std::printf("  baseline, engine started, nothing registered:  %.0f ms, %.2f%% of one core\n", cpuIdle * 1000,
                cpuIdle * 10);
    std::printf("private bytes per running download: %.0f KiB (goal < 1024 KiB)\n",
                (static_cast<double>(bytesRunning) - static_cast<double>(bytesIdle)) / 32 / 1024);
    std::printf("  baseline, engine started, nothing registered: %.0f KiB in all\n", bytesIdle / 1024.0);
    std::printf("  baseline, one bare idle thread of this process:  %.0f KiB\n", IdleThreadBytes() / 1024.0);
    lib->stopDownloadAll();
  }
  SetDownloadThreads(1);
  {
    qvl::apitest::CZarnLib lib;
    lib->setDownloadCallback(&host);
    lib->start();
    // 4. Registrations and enumeration (one download runs, the rest wait).
    int64_t begin = Now();
    for (int i = 0; i < 10000; ++i) lib->startDownload(nullptr, L"x", L"bench:idle", nullptr, nullptr, 0);
    const double registerUs = Microseconds(Now() - begin);
    begin = Now();
    uint32_t count = 0;
    lib->downloadCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t id = 0;
      lib->downloadIdAt(i, &id);
    }
    const double enumerateUs = Microseconds(Now() - begin);
    begin = Now();
    for (int i = 0; i < 10000; ++i) lib->downloadCount(&count);
    const double trivialUs = Microseconds(Now() - begin);
    std::printf("registrations: %.0f per second (10000 in %.1f ms)\n", 10000 / (registerUs / 1e6), registerUs / 1000);
    std::printf("full enumeration of 10000 with hrtmp_downloadIdAt: %.1f ms\n", enumerateUs / 1000);
    std::printf("  baseline, 10000 calls of hrtmp_downloadCount:    %.1f ms\n", trivialUs / 1000);
    lib->stop();
  }
  SetDownloadThreads(0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::map<std::wstring, std::wstring> args;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (argv[i][0] == L'/') args[argv[i] + 1] = argv[i + 1];
  }
  if (args.count(L"pid") != 0 && args.count(L"iid") != 0 && args.count(L"url") != 0) return RunAsDownloader(args);
  return RunAsHost();
}
