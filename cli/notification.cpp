/*
 * Maps each notification kind to a fixed lowercase word. The switch has no default; a value
 * outside the enumerators falls through to "unknown", so the result is never null.
 */
#include "notification.h"

namespace zarnget {

const wchar_t* KindName(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::kStarted:
      return L"started";
    case NotificationKind::kCompleted:
      return L"completed";
    case NotificationKind::kStopped:
      return L"stopped";
    case NotificationKind::kProgress:
      return L"progress";
    case NotificationKind::kFailed:
      return L"failed";
    case NotificationKind::kParamChanged:
      return L"paramChanged";
    case NotificationKind::kEvent23:
      return L"event23";
    case NotificationKind::kEvent24:
      return L"event24";
  }
  return L"unknown";
}

}  // namespace zarnget
