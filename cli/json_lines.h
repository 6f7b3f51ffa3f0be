// --json: every notification becomes one line holding one JSON object, e.g.
//   {"event":"progress","id":1,"url":"rtmp://h/app/s","downloadedBytes":4096,
//    "progress":12.5,"elapsedTime":3,"speed":1365.3}
// Fields: event and id always; url and output of the download; the notification's own
// values (downloadedBytes, progress, elapsedTime, speed; error1, error2, meaning; param).
#pragma once

#include "notification.h"

#include <string>

namespace zarnget {

// A JSON string literal (with its quotes) for text.
std::wstring JsonString(const std::wstring& text);

// The line for one notification, ending with a line break.
std::wstring NotificationJson(const SNotification& notification, const std::wstring& url, const std::wstring& output);

}  // namespace zarnget
