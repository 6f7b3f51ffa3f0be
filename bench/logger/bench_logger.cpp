// Logging benchmark. Prints, each next to a baseline measured in the same run:
//   1. the cost of a call site whose level is off, next to an empty out-of-line call;
//   2. the rate at which 4 threads commit enabled lines, next to 4 threads formatting the
//      same text into their own wide string streams;
//   3. the writer's rate in lines/s, next to a plain WriteFile loop writing the same bytes
//      to the same folder;
//   4. the worst time of one commit with the writer working, with the file held open by
//      another handle (every open fails) and with the writer stalled.
// Goals: 1. at most 2 empty calls; 3. at least half the plain rate; 4. flat.
#include "logger/log.h"
#include "logger/log_appender_file.h"
#include "logger/log_format.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvl::logger {

// Holds the writer at its file lock so a whole queue of lines waits for one timed drain.
struct LogAppenderFileProbe {
  static size_t QueuedLines(CLogAppenderFile& appender) {
    return appender.queue_.update([](std::vector<SLogLine>& queue) { return queue.size(); });
  }
  static qvl::sync::CLocker& FileLock(CLogAppenderFile& appender) { return appender.fileLock_; }
};

}  // namespace qvl::logger

namespace {

using qvl::logger::CLogAppenderFile;
using qvl::logger::GetLogSender;
using qvl::logger::LogAppenderFileProbe;
using qvl::logger::SLogLine;

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void WaitForSize(const std::wstring& path, long long size) {
  while (FileSize(path) < size) ::Sleep(1);  // polite polling: a busy poll slows the writer
}

std::wstring ScratchFolder() {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"zarn_bench_logger_" + std::to_wstring(::GetCurrentProcessId());
  std::filesystem::create_directories(folder);
  return folder;
}

__attribute__((noinline)) void EmptyCall(int value) { asm volatile("" : : "r"(value) : "memory"); }

// 1. A disabled call site against an empty out-of-line call.
void DisabledCallSite() {
  constexpr int kCalls = 50000000;
  GetLogSender()->SetThreshold(qvl::logger::kLevelError);

  double start = Seconds();
  for (int i = 0; i < kCalls; ++i) EmptyCall(i);
  const double empty = (Seconds() - start) / kCalls;

  start = Seconds();
  for (int i = 0; i < kCalls; ++i) {
    LOG_TRACE(L"Mgr") << L"ID-" << uint64_t(i) << L". not written";
  }
  const double site = (Seconds() - start) / kCalls;

  std::printf("1. disabled call site\n");
  std::printf("   empty out-of-line call        %6.2f ns (baseline)\n", empty * 1e9);
  std::printf("   LOG_TRACE at threshold 2      %6.2f ns = %.2f empty calls (goal <= 2)\n", site * 1e9, site / empty);
}

// 2. Four threads committing enabled lines into a file appender.
void CommitRate(const std::wstring& folder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50000;
  const std::wstring path = folder + L"\\commit.log";
  ::DeleteFileW(path.c_str());
  GetLogSender()->SetThreshold(qvl::logger::kLevelTrace);
  auto* appender = new CLogAppenderFile(path);
  GetLogSender()->appenders().AddAppender(appender);
  appender->Start();

  auto run = [](auto&& body) {
    std::vector<std::thread> threads;
    const double start = Seconds();
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
    return Seconds() - start;
  };
  const double formatting = run([](int t) {
    for (int i = 0; i < kLines; ++i) {
      std::wostringstream stream;
      stream << L"ID-" << uint64_t(i) << L". Thread " << t << L" progress " << 12.5 << L" Error: " << DWORD(2);
      EmptyCall(static_cast<int>(stream.str().size()));
    }
  });
  const double committing = run([](int t) {
    for (int i = 0; i < kLines; ++i) {
      LOG_INFO(L"Item") << L"ID-" << uint64_t(i) << L". Thread " << t << L" progress " << 12.5 << L" Error: "
                        << DWORD(2);
    }
  });
  const double total = static_cast<double>(kThreads) * kLines;
  std::printf("2. %d threads committing enabled lines (%d each, file appender; full queue drops)\n", kThreads, kLines);
  std::printf("   formatting into own streams   %10.0f lines/s (baseline)\n", total / formatting);
  std::printf("   committing through the logger %10.0f lines/s = %.2f of baseline\n", total / committing,
              formatting / committing);
  qvl::logger::ReleaseLogSender();
}

// 3. The writer's rate against a plain WriteFile loop over the same bytes.
void WriterRate(const std::wstring& folder) {
  constexpr int kRounds = 10;  // 18.4 MB: stays below the size at which the file starts anew
  constexpr int kLines = static_cast<int>(CLogAppenderFile::kMaxQueuedLines);
  std::vector<SLogLine> lines;
  for (int i = 0; i < kLines; ++i) {
    SLogLine line;
    line.time = 133000000000000000ull + static_cast<uint64_t>(i) * 10000;
    line.processId = 412;
    line.threadId = 988;
    line.level = 2;
    line.tag = L"Item";
    line.text = L"ID-" + std::to_wstring(i) + L". Failed to run downloader exe. Error: 2";
    lines.push_back(line);
  }
  std::wstring text;
  for (const auto& line : lines) {
    qvl::logger::FormatLine(line, text);
    text += L'\n';
  }
  const long long roundBytes = static_cast<long long>(text.size() * sizeof(wchar_t));

  // Rounds alternate between the two so that load from elsewhere on the machine falls on
  // both alike. Writer: a round queues kLines lines behind a held file lock, then times
  // the drain. Plain loop: the same line bytes, one WriteFile each, to another new file
  // in the same folder.
  const std::wstring path = folder + L"\\writer.log";
  const std::wstring plainPath = folder + L"\\plain.log";
  ::DeleteFileW(path.c_str());
  CLogAppenderFile appender(path);
  appender.Start();
  qvl::sys::UniqueHandle plainFile(::CreateFileW(plainPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  SLogLine lead = lines[0];
  lead.text = L"-";
  std::wstring leadText;
  qvl::logger::FormatLine(lead, leadText);
  const long long leadBytes = static_cast<long long>((leadText.size() + 1) * sizeof(wchar_t));
  double writing = 0;
  double plain = 0;
  long long expected = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      auto hold = LogAppenderFileProbe::FileLock(appender).Guard();
      appender.Append(lead.time, lead.processId, lead.threadId, lead.level, lead.tag.c_str(), lead.text.c_str());
      while (LogAppenderFileProbe::QueuedLines(appender) != 0) ::SwitchToThread();
      for (const auto& line : lines) {
        appender.Append(line.time, line.processId, line.threadId, line.level, line.tag.c_str(), line.text.c_str());
      }
      expected += leadBytes + roundBytes;
    }
    double start = Seconds();
    WaitForSize(path, expected);
    writing += Seconds() - start;

    start = Seconds();
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find(L'\n', at) + 1;
      DWORD written = 0;
      ::WriteFile(plainFile.get(), text.data() + at, static_cast<DWORD>((end - at) * sizeof(wchar_t)), &written,
                  nullptr);
      at = end;
    }
    plain += Seconds() - start;
  }
  appender.Stop();
  plainFile.reset();

  const double total = static_cast<double>(kRounds) * kLines;
  std::printf("3. writer, %d batches of %d lines (%.1f MB)\n", kRounds, kLines, expected / 1e6);
  std::printf("   plain WriteFile per line      %10.0f lines/s (baseline)\n", total / plain);
  std::printf("   file appender's writer        %10.0f lines/s = %.2f of baseline (goal >= 0.5)\n", total / writing,
              plain / writing);
  ::DeleteFileW(plainPath.c_str());
  ::DeleteFileW(path.c_str());
}

// 4. Worst single commit while the writer works normally, while another handle holds the
// file (every open fails) and while the writer is stalled at its file lock.
void WorstCommit(const std::wstring& folder) {
  constexpr int kLines = 20000;
  const std::wstring path = folder + L"\\worst.log";
  struct Figures {
    double worst = 0;
    double p99 = 0;
    double median = 0;
  };
  auto measure = [&](int mode) {
    ::DeleteFileW(path.c_str());
    qvl::sys::UniqueHandle holder;
    if (mode == 1) {
      holder.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    GetLogSender()->SetThreshold(qvl::logger::kLevelTrace);
    auto* appender = new CLogAppenderFile(path);
    GetLogSender()->appenders().AddAppender(appender);
    appender->Start();
    std::vector<double> times;
    times.reserve(kLines);
    {
      std::unique_ptr<qvl::sync::LockGuard<qvl::sync::CLocker>> stall;
      if (mode == 2)
        stall = std::make_unique<qvl::sync::LockGuard<qvl::sync::CLocker>>(LogAppenderFileProbe::FileLock(*appender));
      for (int i = 0; i < kLines; ++i) {
        const double start = Seconds();
        LOG_INFO(L"Item") << L"ID-" << uint64_t(i) << L". Downloading, progress " << 42.5;
        times.push_back(Seconds() - start);
      }
    }
    qvl::logger::ReleaseLogSender();
    std::sort(times.begin(), times.end());
    return Figures{times.back(), times[times.size() * 99 / 100], times[times.size() / 2]};
  };
  const Figures normal = measure(0);
  const Figures held = measure(1);
  const Figures stalled = measure(2);
  std::printf("4. one thread, %d commits each\n", kLines);
  auto print = [](const char* what, const Figures& f) {
    std::printf("   %-29s worst %8.1f us, p99 %6.1f us, median %5.1f us\n", what, f.worst * 1e6, f.p99 * 1e6,
                f.median * 1e6);
  };
  print("writer working (baseline)", normal);
  print("file held by another handle", held);
  print("writer stalled on the file", stalled);
  ::DeleteFileW(path.c_str());
}

}  // namespace

int main() {
  const std::wstring folder = ScratchFolder();
  DisabledCallSite();
  CommitRate(folder);
  WriterRate(folder);
  WorstCommit(folder);
  qvl::logger::ReleaseLogSender();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
