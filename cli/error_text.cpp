#include "error_text.h"

#include "zarnlib.h"

#include "sys/win.h"

namespace zarnget {
namespace {

// How error2 reads for a given error1: not at all, as a Windows (or Winsock) error, as a
// number of seconds, or through a small table of its own (falling back to a Windows error).
enum class DetailKind { kNone, kWindowsError, kSeconds, kTable };

// One reading of error2. A null text ends a table, not a value of 0, because 0 can be a real
// entry, as in kConnectionClosed.
struct SDetail {
  uint32_t value;
  const wchar_t* text;
};

// The table pointer is read only when detail is kTable. It must then be non-null and lead to an
// end entry, because Detail walks the table without knowing its length.
struct SErrorMeaning {
  uint32_t error1;
  const wchar_t* text;
  DetailKind detail;
  const SDetail* table;  // kTable: ends with a null text
};

// The library's own codes (zarnlib.h).
const SErrorMeaning kLibraryErrors[] = {
    {HRTMP_E_UNSPECIFIED, L"the download failed without a recorded reason", DetailKind::kNone, nullptr},
    {HRTMP_E_EXE_NOT_FOUND, L"zarn.exe was not found", DetailKind::kNone, nullptr},
    {HRTMP_E_PIPE_WRITE, L"writing to the downloader's callback pipe failed", DetailKind::kWindowsError, nullptr},
    {HRTMP_E_PIPE_READ, L"reading from the downloader's callback pipe failed", DetailKind::kWindowsError, nullptr},
    {HRTMP_E_PIPE_CONNECT, L"the downloader never connected to its callback pipe", DetailKind::kWindowsError, nullptr},
    {HRTMP_E_CALLBACK_PIPE, L"the library could not create the callback pipe", DetailKind::kNone, nullptr},
    {HRTMP_E_COMMAND_PIPE, L"the library could not connect to the downloader's command pipe", DetailKind::kNone,
     nullptr},
    {HRTMP_E_LAUNCH, L"the library could not start zarn.exe", DetailKind::kNone, nullptr},
    {HRTMP_E_DOWNLOADER_EXITED, L"zarn.exe ended without reporting how the download went", DetailKind::kNone, nullptr},
};

const SDetail kHandshakeDetails[] = {
    {1, L"no answer in time"}, {2, L"unknown RTMP version"}, {3, L"the server closed the connection"}, {0, nullptr}};
const SDetail kRejectDetails[] = {
    {1, L"the server answered with an error"}, {2, L"the server closed the connection during connect"}, {0, nullptr}};
const SDetail kPlayDetails[] = {{1, L"no such stream"},
                                {2, L"the server could not play it"},
                                {3, L"the server answered with another error"},
                                {4, L"the server refused createStream"},
                                {0, nullptr}};
const SDetail kProtocolDetails[] = {{1, L"an unparseable chunk stream"},
                                    {2, L"an invalid chunk size"},
                                    {3, L"a malformed control message"},
                                    {0, nullptr}};
// Worded to continue the sentence of the row: 1012 with 3 reads "the server did not answer in time
// (to play)".
const SDetail kStepDetails[] = {{1, L"to connect"}, {2, L"to createStream"}, {3, L"to play"}, {0, nullptr}};
// Here 0 is a real value with its own words, while a value such as 10054 misses the table and is
// described as a Windows error.
const SDetail kConnectionClosed[] = {{0, L"the server closed the connection"}, {0, nullptr}};

// zarn.exe's own codes (the downloader section of the README).
const SErrorMeaning kDownloaderErrors[] = {
    {1001, L"the URL is not an rtmp://, rtmps://, rtmpt:// or rtmpts:// URL with host, application and stream",
     DetailKind::kNone, nullptr},
    {1002, L"the host name could not be resolved", DetailKind::kWindowsError, nullptr},
    {1003, L"the TCP connection to the server failed", DetailKind::kWindowsError, nullptr},
    {1004, L"the RTMP handshake failed", DetailKind::kTable, kHandshakeDetails},
    {1005, L"the server rejected the connection", DetailKind::kTable, kRejectDetails},
    {1006, L"the stream cannot be played", DetailKind::kTable, kPlayDetails},
    {1007, L"the connection broke while receiving", DetailKind::kTable, kConnectionClosed},
    {1008, L"the stream stalled: no data", DetailKind::kSeconds, nullptr},
    {1009, L"the output file could not be created", DetailKind::kWindowsError, nullptr},
    {1010, L"writing the output file failed", DetailKind::kWindowsError, nullptr},
    {1011, L"the server broke the RTMP protocol", DetailKind::kTable, kProtocolDetails},
    {1012, L"the server did not answer in time", DetailKind::kTable, kStepDetails},
    {1013, L"the network could not be set up", DetailKind::kWindowsError, nullptr},
    {1014, L"zarn.exe could not create its command pipe", DetailKind::kWindowsError, nullptr},
    {1022, L"the format number names no container (0 FLV, 1 MP4, 2 MP4 fast start)", DetailKind::kNone, nullptr},
    {1023, L"the container cannot hold the stream's codec (try FLV)", DetailKind::kNone, nullptr},
    {1024, L"an option after the URL is unknown or malformed (error2: its place, 1 = the first)", DetailKind::kNone,
     nullptr},
    {1025, L"the server ended the recording well before its announced duration (error2: the seconds held)",
     DetailKind::kNone, nullptr},
    {1027,
     L"the server's HTTP tunnel refused a request or answered what is no tunnel (error2: the HTTP status; 1 "
     L"a malformed answer, 2 a session id refused)",
     DetailKind::kNone, nullptr},
    {1028, L"encrypted RTMP (rtmpe://, rtmpte://) is not supported", DetailKind::kNone, nullptr},
    {1029, L"the HTTP proxy refused (error2: its HTTP status; 407: it wants a login or another scheme than Basic)",
     DetailKind::kNone, nullptr},
    {1030,
     L"the swfverify player file gave no hash (error2: the web server's HTTP status; 1 no SWF, 2 LZMA (ZWS) not "
     L"read, 3 a zlib stream that does not inflate, 4 over 64 MiB, 5 cut short, 6 redirects, 7 no HTTP, 8 time-out)",
     DetailKind::kNone, nullptr},
};

// Null means that this table does not know the code, which lets DescribeFailure go on to the next
// table or to its general wording.
const SErrorMeaning* Find(const SErrorMeaning* begin, const SErrorMeaning* end, uint32_t error1) {
  for (const SErrorMeaning* m = begin; m != end; ++m) {
    if (m->text && m->error1 == error1) return m;
  }
  return nullptr;
}

}  // namespace

// Both halves must match: HRTMP_E_LAUNCH with a different error2 is an ordinary failure.
// DescribeFailure relies on this to leave out the detail.
bool IsEngineFollowUp(uint32_t error1, uint32_t error2) {
  return error2 == HRTMP_ENGINE_ERROR_DETAIL &&
         (error1 == HRTMP_E_CALLBACK_PIPE || error1 == HRTMP_E_COMMAND_PIPE || error1 == HRTMP_E_LAUNCH);
}

std::wstring WindowsErrorText(uint32_t code) {
  wchar_t buffer[512] = {};
  // Inserts are ignored because a system message may hold placeholders such as %1 and no arguments
  // are passed for them. A code without a message gives length 0 and so an empty string.
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  sizeof(buffer) / sizeof(buffer[0]), nullptr);
  std::wstring text(buffer, length);
  // System messages usually end with a full stop and a line break, which would break up the
  // one-line sentences these words are put into.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

namespace {

// The number is kept beside the system's text and stands alone when the system has none.
std::wstring WindowsDetail(uint32_t code) {
  std::wstring system = WindowsErrorText(code);
  return L"Windows error " + std::to_wstring(code) + (system.empty() ? L"" : L": " + system);
}

// Gives the words for the brackets, or an empty string when error2 adds nothing: 1008 with 30
// gives "for 30 s", 1004 with 2 gives "unknown RTMP version".
std::wstring Detail(const SErrorMeaning& meaning, uint32_t error2) {
  switch (meaning.detail) {
    // error2 is left out of the words only; SummaryLine and the JSON line print it as a number
    // too, which is where the option's place for 1024 can be read.
    case DetailKind::kNone:
      return std::wstring();
    case DetailKind::kWindowsError:
      return error2 == 0 ? std::wstring() : WindowsDetail(error2);
    case DetailKind::kSeconds:
      return L"for " + std::to_wstring(error2) + L" s";
    case DetailKind::kTable:
      // The table is searched before 0 is taken as "no detail", or the 0 entry of
      // kConnectionClosed would never be found.
      for (const SDetail* d = meaning.table; d->text; ++d) {
        if (d->value == error2) return d->text;
      }
      return error2 == 0 ? std::wstring() : WindowsDetail(error2);
  }
  return std::wstring();
}

}  // namespace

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

// The library's codes are looked up first, then the downloader's. A pair found in neither keeps
// its numbers: 2000 with 7 would read "the downloader reported error 2000 (detail 7)".
std::wstring DescribeFailure(uint32_t error1, uint32_t error2) {
  const SErrorMeaning* meaning = Find(std::begin(kLibraryErrors), std::end(kLibraryErrors), error1);
  if (!meaning) meaning = Find(std::begin(kDownloaderErrors), std::end(kDownloaderErrors), error1);
  if (!meaning) {
    std::wstring text = L"the downloader reported error " + std::to_wstring(error1);
    return error2 == 0 ? text : text + L" (detail " + std::to_wstring(error2) + L")";
  }
  // The library's follow-up report carries 200, which is no detail of its own.
  std::wstring detail = IsEngineFollowUp(error1, error2) ? std::wstring() : Detail(*meaning, error2);
  // Brackets appear only around a real detail: 1003 with 10061 adds "(Windows error 10061: ...)",
  // 1003 with 0 leaves the bare sentence.
  return detail.empty() ? meaning->text : std::wstring(meaning->text) + L" (" + detail + L")";
}

}  // namespace zarnget
