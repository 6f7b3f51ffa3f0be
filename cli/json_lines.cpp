/*
 * Builds one JSON object per notification by joining text. NotificationJson opens the object with
 * the event, appends the common members through Field and then those that belong to the
 * notification's kind. Strings pass through JsonString and fractional numbers through JsonNumber,
 * which keep the values valid JSON.
 */
#include "json_lines.h"

#include "error_text.h"

#include <cmath>
#include <cwchar>

namespace zarnget {
namespace {

// JSON has no infinity or NaN, so those become null. Nine significant digits are enough to restore
// a float exactly.
std::wstring JsonNumber(double value) {
  if (!std::isfinite(value)) return L"null";
  wchar_t text[64];
  swprintf(text, 64, L"%.9g", value);
  return text;
}

// Starts with a comma, so it can only follow a member already written. The value is inserted as it
// stands and must already be JSON.
std::wstring Field(const wchar_t* name, const std::wstring& jsonValue) {
  return L",\"" + std::wstring(name) + L"\":" + jsonValue;
}

}  // namespace

std::wstring JsonString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (c < 0x20) {
          wchar_t escape[8];
          swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + L"\"";
}

std::wstring NotificationJson(const SNotification& n, const std::wstring& url, const std::wstring& output) {
  std::wstring line = L"{\"event\":" + JsonString(KindName(n.kind)) + Field(L"id", std::to_wstring(n.id)) +
                      Field(L"url", JsonString(url)) + Field(L"output", JsonString(output));
  switch (n.kind) {
    case NotificationKind::kProgress:
      line += Field(L"downloadedBytes", std::to_wstring(n.downloadedBytes)) +
              Field(L"progress", JsonNumber(n.progress)) + Field(L"elapsedTime", JsonNumber(n.elapsedTime)) +
              Field(L"speed", JsonNumber(n.speed));
      break;
    case NotificationKind::kFailed:
      line += Field(L"error1", std::to_wstring(n.error1)) + Field(L"error2", std::to_wstring(n.error2)) +
              Field(L"meaning", JsonString(DescribeFailure(n.error1, n.error2)));
      break;
    case NotificationKind::kParamChanged:
      line += Field(L"param", std::to_wstring(n.param));
      break;
    default:
      break;
  }
  return line + L"}\n";
}

}  // namespace zarnget
