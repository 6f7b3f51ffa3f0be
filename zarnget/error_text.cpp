#include "error_text.h"

#include "zarnlib.h"

#include "sys/win.h"

namespace zarnget {
namespace {

// How error2 reads for a given error1.
enum class DetailKind { kNone, kWindowsError, kNumber };

struct SErrorMeaning {
  uint32_t error1;
  const wchar_t* text;
  DetailKind detail;
};

// The library's own codes (zarnlib.h).
const SErrorMeaning kLibraryErrors[] = {
    {HRTMP_E_UNSPECIFIED, L"the download failed without a recorded reason", DetailKind::kNone},
    {HRTMP_E_EXE_NOT_FOUND, L"zarn.exe was not found", DetailKind::kNone},
    {HRTMP_E_PIPE_WRITE, L"writing to the downloader's callback pipe failed", DetailKind::kWindowsError},
    {HRTMP_E_PIPE_READ, L"reading from the downloader's callback pipe failed", DetailKind::kWindowsError},
    {HRTMP_E_PIPE_CONNECT, L"the downloader never connected to its callback pipe", DetailKind::kWindowsError},
    {HRTMP_E_CALLBACK_PIPE, L"the library could not create the callback pipe", DetailKind::kNone},
    {HRTMP_E_COMMAND_PIPE, L"the library could not connect to the downloader's command pipe", DetailKind::kNone},
    {HRTMP_E_LAUNCH, L"the library could not start zarn.exe", DetailKind::kNone},
    {HRTMP_E_DOWNLOADER_EXITED, L"zarn.exe ended without reporting how the download went", DetailKind::kNone},
};

// The downloader's own codes (the README's downloader section).
const SErrorMeaning kDownloaderErrors[] = {
    {0, nullptr, DetailKind::kNone},
};

const SErrorMeaning* Find(const SErrorMeaning* begin, const SErrorMeaning* end, uint32_t error1) {
  for (const SErrorMeaning* m = begin; m != end; ++m) {
    if (m->text && m->error1 == error1) return m;
  }
  return nullptr;
}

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
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

std::wstring DescribeFailure(uint32_t error1, uint32_t error2) {
  if (IsEngineFollowUp(error1, error2)) return Find(std::begin(kLibraryErrors), std::end(kLibraryErrors), error1)->text;

  const SErrorMeaning* meaning = Find(std::begin(kLibraryErrors), std::end(kLibraryErrors), error1);
  if (!meaning) meaning = Find(std::begin(kDownloaderErrors), std::end(kDownloaderErrors), error1);
  std::wstring text = meaning ? meaning->text : L"the downloader reported error " + std::to_wstring(error1);
  DetailKind detail = meaning ? meaning->detail : DetailKind::kNumber;
  if (error2 == 0 || detail == DetailKind::kNone) return text;
  if (detail == DetailKind::kWindowsError) {
    std::wstring system = WindowsErrorText(error2);
    return text + L" (Windows error " + std::to_wstring(error2) + (system.empty() ? L"" : L": " + system) + L")";
  }
  return text + L" (detail " + std::to_wstring(error2) + L")";
}

}  // namespace zarnget
