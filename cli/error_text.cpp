#include "error_text.h"

#include "zarnlib.h"

#include "sys/win.h"

#include <atomic>
#include <cwctype>

namespace zarnget {
namespace {

// The library's words for a failure, set while zarnlib.dll is loaded. Set on the main thread
// before the library's threads start and cleared after they ended; read by any thread.
std::atomic<PFN_hrtmp_getFailureText> failureText{nullptr};

}  // namespace

bool IsEngineFollowUp(uint32_t error1, uint32_t error2) {
  return error2 == HRTMP_ENGINE_ERROR_DETAIL &&
         (error1 == HRTMP_E_CALLBACK_PIPE || error1 == HRTMP_E_COMMAND_PIPE || error1 == HRTMP_E_LAUNCH);
}

std::wstring WindowsErrorText(uint32_t code) {
  wchar_t buffer[512] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  sizeof(buffer) / sizeof(buffer[0]), nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

std::wstring DescribeStatus(int32_t status) {
  const wchar_t* text = L"unknown status";
  switch (status) {
    case HRTMP_OK:
      text = L"success";
      break;
    case HRTMP_E_INVALID_ARG:
      text = L"a required argument is missing";
      break;
    case HRTMP_E_BAD_FORMAT:
      text = L"the format names no container (0 flv, 1 mp4, 2 mp4-faststart)";
      break;
    case HRTMP_E_NOT_SUPPORTED:
      text = L"not supported";
      break;
    case HRTMP_E_BAD_OPTION:
      text = L"an option after the URL is unknown or malformed";
      break;
    case HRTMP_E_LIMIT:
      text = L"10000 downloads are already registered";
      break;
    case HRTMP_E_BUFFER_TOO_SMALL:
      text = L"buffer too small";
      break;
    case HRTMP_E_NOT_FOUND:
      text = L"no such download";
      break;
    case HRTMP_E_NOT_STARTED:
      text = L"the library is not started";
      break;
    case HRTMP_E_NO_ENGINE:
      text = L"the library has no engine";
      break;
    case HRTMP_E_STOP_NOT_DELIVERED:
      text = L"the stop did not reach the downloader";
      break;
  }
  return L"status " + std::to_wstring(status) + L": " + text;
}

void UseFailureText(PFN_hrtmp_getFailureText getFailureText) { failureText = getFailureText; }

std::wstring DescribeFailure(uint32_t error1, uint32_t error2) {
  wchar_t sentence[1024] = {};
  uint32_t capacity = sizeof(sentence) / sizeof(sentence[0]);
  const PFN_hrtmp_getFailureText getFailureText = failureText;
  // The library's follow-up report carries 200, which says nothing about the cause.
  const uint32_t detail = IsEngineFollowUp(error1, error2) ? 0 : error2;
  if (getFailureText == nullptr || getFailureText(error1, detail, sentence, &capacity) != HRTMP_OK) {
    std::wstring text = L"the downloader reported error " + std::to_wstring(error1);
    return error2 == 0 ? text : text + L" (detail " + std::to_wstring(error2) + L")";
  }
  // zarnget's lines carry the sentence as a clause: "failed  error 1003/10061: the TCP ...".
  std::wstring text = sentence;
  if (!text.empty() && text.back() == L'.') text.pop_back();
  if (text.size() > 1 && iswupper(text[0]) && iswlower(text[1])) text[0] = towlower(text[0]);
  return text;
}

}  // namespace zarnget
