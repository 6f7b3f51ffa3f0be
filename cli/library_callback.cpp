/*
 * Turns the library's callbacks into SNotification values and pushes them into the queue. Each
 * call fills a fresh notification with its kind, the id and the values that came along, then moves
 * it in, so nothing is kept here between calls and the pushes follow the order of the calls.
 */
#include "library_callback.h"

#include <utility>

namespace zarnget {

// For events that carry only an id; the other fields keep the defaults of SNotification.
void CLibraryCallback::PushSimple(NotificationKind kind, uint64_t id) {
  SNotification notification;
  notification.kind = kind;
  notification.id = id;
  queue_.Push(std::move(notification));
}

void __cdecl CLibraryCallback::onDownloadStarted(uint64_t id) { PushSimple(NotificationKind::kStarted, id); }
void __cdecl CLibraryCallback::onDownloadCompleted(uint64_t id) { PushSimple(NotificationKind::kCompleted, id); }
void __cdecl CLibraryCallback::onDownloadEvent23(uint64_t id) { PushSimple(NotificationKind::kEvent23, id); }
void __cdecl CLibraryCallback::onDownloadEvent24(uint64_t id) { PushSimple(NotificationKind::kEvent24, id); }
void __cdecl CLibraryCallback::onDownloadStopped(uint64_t id) { PushSimple(NotificationKind::kStopped, id); }

void __cdecl CLibraryCallback::onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress,
                                                  float elapsedTime, float speed) {
  SNotification notification;
  notification.kind = NotificationKind::kProgress;
  notification.id = id;
  notification.downloadedBytes = downloadedBytes;
  notification.progress = progress;
  notification.elapsedTime = elapsedTime;
  notification.speed = speed;
  queue_.Push(std::move(notification));
}

// The codes travel as bare numbers; finding words for them is left to the reading side, which
// keeps this call short.
void __cdecl CLibraryCallback::onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  SNotification notification;
  notification.kind = NotificationKind::kFailed;
  notification.id = id;
  notification.error1 = error1;
  notification.error2 = error2;
  queue_.Push(std::move(notification));
}

void __cdecl CLibraryCallback::onDownloadParamChanged(uint64_t id, uint32_t param) {
  SNotification notification;
  notification.kind = NotificationKind::kParamChanged;
  notification.id = id;
  notification.param = param;
  // The result is empty when the library holds no output for the download. Other parameters leave
  // the output field untouched.
  if (param == HRTMP_PARAM_OUTPUT) notification.output = library_.DownloadOutput(id);
  queue_.Push(std::move(notification));
}

}  // namespace zarnget
