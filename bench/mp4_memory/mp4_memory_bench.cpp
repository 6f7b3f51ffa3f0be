// Peak memory of the writers of zarn.exe against the length of a recording: synthetic 60 fps
// H.264 video with 48 kHz AAC (a keyframe every 2 s) written as FLV (format 0, the baseline),
// fragmented MP4 (1) and MP4 with the moov first (2, the fragmented file and its rewrite),
// each in a process of its own, through the downloader's own file classes. Printed: the peak
// working set and the peak private bytes of each process, the MP4 formats' growth per hour
// of media next to FLV's, and one stream of 6M one-byte frames without a keyframe after the
// first (the fragment in the making bounded by its sample count), and all-intra video (every
// frame a keyframe, so a fragment and an index point each) of --intra-hours hours (default 8;
// the index of random access points bounded). Goal: every MP4 figure under 64 MB, and no
// growth per hour beyond FLV's. Last, "/stop" during the rewrite: a
// fragmented file of --stop-gb GB (default 4) is rewritten and the stop raised 1 s into it;
// printed: how long after the stop the rewrite ended (goal: within 500 ms), and that the
// copy is gone and the fragmented file stays.
//
//   mp4_memory_bench.exe [--stop-gb N] [--intra-hours H] [hours ...]   (default: 1 4; 0: no such row)
//   mp4_memory_bench.exe --child FORMAT KIND HOURS OUTPUT RESULT    (one measurement)
#include "app/fast_start_file.h"
#include "flv/flv_writer.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_writer.h"
#include "win/buffered_file.h"

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zarn::CBufferedFile;
using zarn::CFlvWriter;
using zarn::CMp4Writer;
using zarn::IMediaWriter;

constexpr uint32_t kManySmallFrames = 6000000;

// An AVC decoder configuration record (1280x720, High) and an AAC LC one (48 kHz, stereo).
const std::vector<uint8_t> kAvcConfig = {0x17, 0x00, 0,    0,    0,    1,    0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x00,
                                         0x1a, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb, 0x01,
                                         0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1,
                                         0x83, 0x19, 0x60, 1,    0,    4,    0x68, 0xEB, 0xE3, 0xCB};
const std::vector<uint8_t> kAacConfig = {0xAF, 0x00, 0x11, 0x90};

// What a measurement writes: the 60 fps + 48 kHz media with a keyframe every 2 s or every
// frame, or the many small frames.
enum EKind { kKeyframeEvery2s = 0, kAllIntra = 1, kSmallFrames = 2 };

struct SPeak {
  uint64_t workingSet = 0;
  uint64_t privateBytes = 0;
};

SPeak PeakOfThisProcess() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return SPeak{counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

uint32_t Send(IMediaWriter& writer, uint8_t type, uint32_t time, std::vector<uint8_t>& tag) {
  return writer.WriteMedia(type, time, tag.data(), static_cast<uint32_t>(tag.size()));
}

uint32_t WriteMedia(IMediaWriter& writer, int kind, double hours) {
  std::vector<uint8_t> config = kAvcConfig;
  if (uint32_t error = Send(writer, 9, 0, config)) return error;
  std::vector<uint8_t> video(5 + 200, 0x55);
  if (kind == kSmallFrames) {
    video.resize(6);
    for (uint32_t i = 0; i < kManySmallFrames; ++i) {
      video[0] = i == 0 ? 0x17 : 0x27;
      video[1] = 1;
      if (uint32_t error = Send(writer, 9, i, video)) return error;
    }
    return 0;
  }
  std::vector<uint8_t> audioConfig = kAacConfig;
  if (uint32_t error = Send(writer, 8, 0, audioConfig)) return error;
  std::vector<uint8_t> audio(2 + 20, 0x33);
  audio[0] = 0xAF;
  audio[1] = 0x01;
  const uint64_t frames = static_cast<uint64_t>(hours * 3600 * 60);
  const uint64_t keyInterval = kind == kAllIntra ? 1 : 120;
  uint64_t audioFrame = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    const uint32_t time = static_cast<uint32_t>(i * 1000 / 60);
    video[0] = i % keyInterval == 0 ? 0x17 : 0x27;
    video[1] = 1;
    video[4] = 33;  // composition offset
    if (uint32_t error = Send(writer, 9, time, video)) return error;
    for (uint32_t at; (at = static_cast<uint32_t>(audioFrame * 1024 * 1000 / 48000)) <= time; ++audioFrame) {
      if (uint32_t error = Send(writer, 8, at, audio)) return error;
    }
  }
  return 0;
}

int Child(int format, int kind, double hours, const std::wstring& output, const std::wstring& result) {
  CBufferedFile file;
  if (file.Create(output) != 0) return 2;
  std::unique_ptr<IMediaWriter> writer;
  CMp4Writer* mp4 = nullptr;
  if (format == 0) {
    writer.reset(new CFlvWriter(file));
  } else {
    mp4 = new CMp4Writer(file, "bench");
    writer.reset(mp4);
  }
  if (WriteMedia(*writer, kind, hours) != 0 || writer->Finish() != 0 || file.Close() != 0) return 3;
  if (format == 2) {
    uint64_t size = 0;
    if (zarn::RewriteFastStart(output, *mp4, size, nullptr) != 0) return 4;
  }
  const SPeak peak = PeakOfThisProcess();
  ::DeleteFileW(output.c_str());
  FILE* out = _wfopen(result.c_str(), L"w");
  if (out == nullptr) return 5;
  std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(peak.workingSet),
               static_cast<unsigned long long>(peak.privateBytes));
  std::fclose(out);
  return 0;
}

std::wstring Here() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, length);
  return self;
}

bool Measure(int format, int kind, double hours, SPeak& peak) {
  const std::wstring self = Here();
  const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
  const std::wstring output = folder + L"bench_media." + std::to_wstring(format);
  const std::wstring result = output + L".peak";
  std::wstring command = L"\"" + self + L"\" --child " + std::to_wstring(format) + L" " + std::to_wstring(kind) + L" " +
                         std::to_wstring(hours) + L" \"" + output + L"\" \"" + result + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  FILE* in = _wfopen(result.c_str(), L"r");
  if (code != 0 || in == nullptr) {
    std::printf("format %d, %.1f h: the measurement failed (exit %lu)\n", format, hours, code);
    if (in != nullptr) std::fclose(in);
    return false;
  }
  unsigned long long workingSet = 0;
  unsigned long long privateBytes = 0;
  const bool read = std::fscanf(in, "%llu %llu", &workingSet, &privateBytes) == 2;
  std::fclose(in);
  ::DeleteFileW(result.c_str());
  peak = SPeak{workingSet, privateBytes};
  return read;
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fragmented file of about gigabytes GB (1 MB keyframes, a fragment each), rewritten with a
// stop raised 1 s into the rewrite.
bool StopDuringRewrite(double gigabytes) {
  const std::wstring self = Here();
  const std::wstring output = self.substr(0, self.find_last_of(L"\\/") + 1) + L"bench_stop.mp4";
  CBufferedFile file;
  if (file.Create(output) != 0) return false;
  CMp4Writer writer(file, "bench");
  std::vector<uint8_t> frame = kAvcConfig;
  if (Send(writer, 9, 0, frame) != 0) return false;
  frame.assign(5 + (1 << 20), 0x55);
  frame[0] = 0x17;
  frame[1] = 1;
  const uint32_t frames = static_cast<uint32_t>(gigabytes * 1024);
  for (uint32_t i = 0; i < frames; ++i) {
    if (Send(writer, 9, i * 40, frame) != 0) return false;
  }
  if (writer.Finish() != 0 || file.Close() != 0) return false;
  std::atomic<bool> stop{false};
  DWORD result = 0;
  std::chrono::steady_clock::time_point ended;
  std::thread rewrite([&] {
    uint64_t size = 0;
    result = zarn::RewriteFastStart(output, writer, size, &stop);
    ended = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto stopped = std::chrono::steady_clock::now();
  stop.store(true);
  rewrite.join();
  const bool copyGone = !Exists(output + L".faststart");
  const bool fragmentedStays = Exists(output);
  const long long ms =
      ended > stopped ? std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped).count() : 0;
  if (result != zarn::CFastStart::kErrorStopped) {
    std::printf("stop 1 s into the rewrite of %.1f GB: the rewrite ended first (%lu)\n", gigabytes, result);
  } else {
    std::printf(
        "stop 1 s into the rewrite of %.1f GB: ended %lld ms after the stop (goal <= 500), copy deleted: %s, "
        "fragmented file stays: %s\n",
        gigabytes, ms, copyGone ? "yes" : "NO", fragmentedStays ? "yes" : "NO");
  }
  ::DeleteFileW(output.c_str());
  return result == zarn::CFastStart::kErrorStopped && copyGone && fragmentedStays;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 7 && std::wcscmp(argv[1], L"--child") == 0) {
    return Child(std::wcstol(argv[2], nullptr, 10), std::wcstol(argv[3], nullptr, 10), std::wcstod(argv[4], nullptr),
                 argv[5], argv[6]);
  }
  std::vector<double> hours;
  double stopGigabytes = 4;
  double intraHours = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--stop-gb") == 0 && i + 1 < argc) {
      stopGigabytes = std::wcstod(argv[++i], nullptr);
    } else if (std::wcscmp(argv[i], L"--intra-hours") == 0 && i + 1 < argc) {
      intraHours = std::wcstod(argv[++i], nullptr);
    } else {
      hours.push_back(std::wcstod(argv[i], nullptr));
    }
  }
  if (hours.empty()) hours = {1, 4};
  const char* names[3] = {"FLV (0)", "MP4 (1)", "MP4 fast start (2)"};
  std::printf("peak working set / peak private bytes, MB, of one process writing the media\n");
  std::printf("%-34s %-20s %-20s %-20s\n", "media", names[0], names[1], names[2]);
  // The rows: each length asked for, then the many small frames, then the all-intra video.
  std::vector<std::pair<int, double>> rows;
  for (double length : hours) rows.emplace_back(kKeyframeEvery2s, length);
  rows.emplace_back(kSmallFrames, 0);
  if (intraHours > 0) rows.emplace_back(kAllIntra, intraHours);
  std::vector<std::vector<SPeak>> peaks(rows.size(), std::vector<SPeak>(3));
  for (size_t h = 0; h < rows.size(); ++h) {
    const int kind = rows[h].first;
    const double length = rows[h].second;
    char label[64];
    if (kind == kKeyframeEvery2s) {
      std::snprintf(label, sizeof label, "%.1f h of 60 fps + 48 kHz", length);
    } else if (kind == kAllIntra) {
      std::snprintf(label, sizeof label, "%.1f h all-intra 60 fps + 48 kHz", length);
    } else {
      std::snprintf(label, sizeof label, "6M one-byte frames, no keyframe");
    }
    std::printf("%-34s", label);
    for (int format = 0; format < 3; ++format) {
      if (!Measure(format, kind, length, peaks[h][format])) return 1;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.1f / %.1f", Mb(peaks[h][format].workingSet),
                    Mb(peaks[h][format].privateBytes));
      std::printf(" %-20s", cell);
    }
    std::printf("\n");
  }
  if (hours.size() >= 2) {
    const double span = hours.back() - hours.front();
    std::printf("%-34s", "growth per hour (working set)");
    for (int format = 0; format < 3; ++format) {
      const double growth = (Mb(peaks[hours.size() - 1][format].workingSet) - Mb(peaks[0][format].workingSet)) / span;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%+.2f", growth);
      std::printf(" %-20s", cell);
    }
    std::printf("\n");
  }
  if (stopGigabytes > 0 && !StopDuringRewrite(stopGigabytes)) return 1;
  return 0;
}
