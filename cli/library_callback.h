// zarnget's download callback object. Every operation runs on the library's notification
// thread: it copies the notification into the queue and returns, so the library never
// waits for the console. Only the output path is read here, because the library forgets a
// download once it has ended.
#pragma once

#include "library.h"
#include "notification_queue.h"
#include "zarnlib.h"

namespace zarnget {

class CLibraryCallback : public hrtmp::IDownloadCallback {
 public:
  CLibraryCallback(CNotificationQueue& queue, const CLibrary& library) : queue_(queue), library_(library) {}
  virtual ~CLibraryCallback() {}

  void __cdecl onDownloadStarted(uint64_t id) override;
  void __cdecl onDownloadCompleted(uint64_t id) override;
  void __cdecl onDownloadEvent23(uint64_t id) override;
  void __cdecl onDownloadEvent24(uint64_t id) override;
  void __cdecl onDownloadStopped(uint64_t id) override;
  void __cdecl onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                  float speed) override;
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override;
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override;

 private:
  void PushSimple(NotificationKind kind, uint64_t id);

  CNotificationQueue& queue_;
  const CLibrary& library_;
};

}  // namespace zarnget
