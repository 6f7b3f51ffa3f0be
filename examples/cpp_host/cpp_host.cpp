// cpp_host: the smallest C++ host of zarnlib.dll. A callback object hears the notifications;
// the main thread waits until the download has ended and stops the library.
//
//   cpp_host.exe rtmp://host/app/stream C:\videos\stream.flv
//
// Exit code 0 when the download completed. zarnlib.dll and zarn.exe must sit beside it.
#include "zarnlib.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

class Host final : public hrtmp::IDownloadCallback {
 public:
  explicit Host(std::wstring output) : output_(std::move(output)) {}

  // Blocks until the download has completed, stopped or failed; true when it completed.
  bool waitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    endedSignal_.wait(lock, [this] { return ended_; });
    return completed_;
  }

  // ---- notifications: all on the library's notification thread, one at a time ----
  void __cdecl onDownloadStarted(uint64_t id) override { std::printf("download %llu started\n", id); }
  void __cdecl onDownloadProgress(uint64_t id, uint64_t bytes, float progress, float seconds, float speed) override {
    std::printf("download %llu: %llu bytes, %.1f%%, %.1f s of media, %.0f bytes/s\n", id, bytes, progress, seconds,
                speed);
  }
  // The record still exists here; it is gone by the time the download's end is notified.
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override {
    if (param != HRTMP_PARAM_OUTPUT) return;
    // A buffer that is too small makes the call store the size it needs (terminator
    // included) and answer HRTMP_E_BUFFER_TOO_SMALL; a null buffer is an invalid argument.
    std::wstring buffer(1, L'\0');
    uint32_t capacity = 1;
    int32_t status = hrtmp_getDownloadOutput(id, &buffer[0], &capacity);
    if (status == HRTMP_E_BUFFER_TOO_SMALL) {
      buffer.assign(capacity, L'\0');
      status = hrtmp_getDownloadOutput(id, &buffer[0], &capacity);
    }
    if (status != HRTMP_OK) return;
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = buffer.c_str();
    std::printf("download %llu writes %ls\n", id, output_.c_str());
  }
  void __cdecl onDownloadCompleted(uint64_t id) override {
    std::printf("download %llu completed: %ls\n", id, output().c_str());
    end(true);
  }
  void __cdecl onDownloadStopped(uint64_t id) override {
    std::printf("download %llu stopped\n", id);
    end(false);
  }
  // A launch failure reports (8, 0) and then (820..822, 200); the first one is enough here.
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override {
    std::printf("download %llu failed: error %u/%u\n", id, error1, error2);
    end(false);
  }
  void __cdecl onDownloadEvent23(uint64_t) override {}  // never sent
  void __cdecl onDownloadEvent24(uint64_t) override {}  // never sent

 private:
  std::wstring output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  void end(bool completed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      completed_ = completed;
    }
    endedSignal_.notify_all();
  }

  std::mutex mutex_;  // guards every field below
  std::condition_variable endedSignal_;
  bool ended_ = false;
  bool completed_ = false;
  std::wstring output_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::printf("usage: cpp_host URL OUTPUT\n");
    return 2;
  }
  Host host(argv[2]);
  hrtmp_setDownloadCallback(&host);
  hrtmp_start();
  uint64_t id = 0;
  // The second argument is required and not used. The title may be null; the output may not.
  const int32_t status = hrtmp_startDownload(&id, L"cpp_host", argv[1], L"cpp_host example", argv[2], 0);
  bool completed = false;
  if (status != HRTMP_OK) {
    std::printf("hrtmp_startDownload: status %d\n", status);
  } else {
    completed = host.waitForEnd();
  }
  hrtmp_stop();  // never from inside a notification: there it answers HRTMP_E_NOT_SUPPORTED
  hrtmp_setDownloadCallback(nullptr);
  return completed ? 0 : 1;
}
