#include "api/failure_text.h"

#include "api/error_text.h"
#include "sys/win.h"
#include "zarnlib.h"

#include <cwchar>

namespace qvl::api {
namespace {

// What error2 is for a given error1.
enum class Detail {
  kNone,         // always 0
  kWindows,      // a Win32 or Winsock error
  kFollowUp,     // the library's second report (HRTMP_ENGINE_ERROR_DETAIL)
  kStallTime,    // the stall time in seconds
  kSecondsHeld,  // the seconds of media the file holds
  kFormat,       // the format number passed
  kPlace,        // an option's place after the URL
  kCodec,        // an FLV codec id or sound format, or a FourCC
  kHttpStatus,   // an HTTP status
  kSecurity,     // an SSPI status, or below 0x80000000 a socket error
  kCertificate,  // a chain or policy status, or below 0x80000000 a Win32 error
  kListOnly,     // only the values of the list
};

struct SValue {
  uint32_t value;
  const wchar_t* text;
};

struct SFailure {
  uint32_t error1;
  Detail detail;         // for an error2 the list does not hold
  const SValue* values;  // may be null; ends with a null text
};

const SValue kHandshake[] = {{1, L"no answer in time"},
                             {2, L"the server answered another RTMP version"},
                             {3, L"the server closed the connection"},
                             {0, nullptr}};
const SValue kRejected[] = {{1, L"the server answered _error or NetConnection.Connect.Rejected or Failed"},
                            {2, L"the server closed the connection during connect"},
                            {0, nullptr}};
const SValue kNotPlayed[] = {{1, L"NetStream.Play.StreamNotFound: the server has no such stream"},
                             {2, L"NetStream.Play.Failed: the server could not play it"},
                             {3, L"the server answered another error-level status"},
                             {4, L"the server refused createStream"},
                             {0, nullptr}};
const SValue kBroken[] = {{0, L"the server closed the connection"}, {0, nullptr}};
const SValue kProtocol[] = {{1, L"an unparseable chunk stream"}, {2, L"an invalid chunk size"}, {0, nullptr}};
const SValue kStep[] = {
    {1, L"no answer to connect"}, {2, L"no answer to createStream"}, {3, L"no answer to play"}, {0, nullptr}};
const SValue kLimit[] = {{1, L"the bytes held for partly received messages reached 64 MB"},
                         {2, L"64 chunk streams had a message under way"},
                         {3, L"one AMF0 command or script message held 262,144 values"},
                         {4, L"a TLS handshake flight was larger than the receive buffer (128 KiB)"},
                         {0, nullptr}};
const SValue kException[] = {{1, L"out of memory"}, {2, L"an unexpected exception"}, {0, nullptr}};
const SValue kTls[] = {{1, L"no answer in time"}, {3, L"the server closed the connection"}, {0, nullptr}};
const SValue kLogin[] = {{1, L"authentication failed: a wrong user or password"},
                         {2, L"the server asks for a scheme other than adobe and llnw"},
                         {0, nullptr}};
const SValue kOtherStream[] = {{1, L"a codec configuration the file does not hold"},
                               {2, L"metadata of another recording (duration, size or codecs differ)"},
                               {3, L"the stream went past or ended before the point the file was cut at"},
                               {0, nullptr}};
const SValue kTunnel[] = {
    {1, L"an answer that is no HTTP or breaks the bounds"}, {2, L"a session id that is no plain word"}, {0, nullptr}};
const SValue kProxy[] = {
    {1, L"its answer is no HTTP"},
    {407,
     L"HTTP status 407: it wants a login the option does not carry, refuses the one given, or asks for a "
     L"scheme other than Basic"},
    {0, nullptr}};
const SValue kPlayerFile[] = {{1, L"the file is no SWF"},
                              {2, L"an LZMA-compressed (ZWS) SWF, which the downloader does not read"},
                              {3, L"zlib data that does not inflate"},
                              {4, L"over 64 MiB, uncompressed or as fetched"},
                              {5, L"the file was cut short"},
                              {6, L"too many redirects"},
                              {7, L"the web server's answer is no HTTP"},
                              {8, L"no answer in time"},
                              {0, nullptr}};

const SFailure kFailures[] = {
    {HRTMP_E_UNSPECIFIED, Detail::kNone, nullptr},
    {HRTMP_E_PIPE_WRITE, Detail::kWindows, nullptr},
    {HRTMP_E_PIPE_READ, Detail::kWindows, nullptr},
    {HRTMP_E_PIPE_CONNECT, Detail::kWindows, nullptr},
    {HRTMP_E_CALLBACK_PIPE, Detail::kFollowUp, nullptr},
    {HRTMP_E_COMMAND_PIPE, Detail::kFollowUp, nullptr},
    {HRTMP_E_LAUNCH, Detail::kFollowUp, nullptr},
    {HRTMP_E_DOWNLOADER_EXITED, Detail::kNone, nullptr},
    {1001, Detail::kNone, nullptr},
    {1002, Detail::kWindows, nullptr},
    {1003, Detail::kWindows, nullptr},
    {1004, Detail::kWindows, kHandshake},
    {1005, Detail::kListOnly, kRejected},
    {1006, Detail::kListOnly, kNotPlayed},
    {1007, Detail::kWindows, kBroken},
    {1008, Detail::kStallTime, nullptr},
    {1009, Detail::kWindows, nullptr},
    {1010, Detail::kWindows, nullptr},
    {1011, Detail::kListOnly, kProtocol},
    {1012, Detail::kListOnly, kStep},
    {1013, Detail::kWindows, nullptr},
    {1014, Detail::kWindows, nullptr},
    {1015, Detail::kListOnly, kLimit},
    {1016, Detail::kListOnly, kException},
    {1017, Detail::kSecurity, kTls},
    {1018, Detail::kCertificate, nullptr},
    {1019, Detail::kListOnly, kLogin},
    {1020, Detail::kListOnly, kOtherStream},
    {1021, Detail::kNone, nullptr},
    {1022, Detail::kFormat, nullptr},
    {1023, Detail::kCodec, nullptr},
    {1024, Detail::kPlace, nullptr},
    {1025, Detail::kSecondsHeld, nullptr},
    {1026, Detail::kSecurity, nullptr},
    {1027, Detail::kHttpStatus, kTunnel},
    {1028, Detail::kNone, nullptr},
    {1029, Detail::kHttpStatus, kProxy},
    {1030, Detail::kHttpStatus, kPlayerFile},
};

// Names of the Win32 and Winsock errors the library and the downloader report; Wine's
// message table has no text for several of them.
const SValue kWindowsNames[] = {{2, L"ERROR_FILE_NOT_FOUND"},
                                {3, L"ERROR_PATH_NOT_FOUND"},
                                {5, L"ERROR_ACCESS_DENIED"},
                                {8, L"ERROR_NOT_ENOUGH_MEMORY"},
                                {13, L"ERROR_INVALID_DATA"},
                                {32, L"ERROR_SHARING_VIOLATION"},
                                {80, L"ERROR_FILE_EXISTS"},
                                {109, L"ERROR_BROKEN_PIPE"},
                                {112, L"ERROR_DISK_FULL"},
                                {123, L"ERROR_INVALID_NAME"},
                                {206, L"ERROR_FILENAME_EXCED_RANGE"},
                                {231, L"ERROR_PIPE_BUSY"},
                                {232, L"ERROR_NO_DATA"},
                                {233, L"ERROR_PIPE_NOT_CONNECTED"},
                                {995, L"ERROR_OPERATION_ABORTED"},
                                {1460, L"ERROR_TIMEOUT"},
                                {10013, L"WSAEACCES"},
                                {10048, L"WSAEADDRINUSE"},
                                {10049, L"WSAEADDRNOTAVAIL"},
                                {10050, L"WSAENETDOWN"},
                                {10051, L"WSAENETUNREACH"},
                                {10052, L"WSAENETRESET"},
                                {10053, L"WSAECONNABORTED"},
                                {10054, L"WSAECONNRESET"},
                                {10055, L"WSAENOBUFS"},
                                {10060, L"WSAETIMEDOUT"},
                                {10061, L"WSAECONNREFUSED"},
                                {10064, L"WSAEHOSTDOWN"},
                                {10065, L"WSAEHOSTUNREACH"},
                                {10091, L"WSASYSNOTREADY"},
                                {10092, L"WSAVERNOTSUPPORTED"},
                                {10093, L"WSANOTINITIALISED"},
                                {11001, L"WSAHOST_NOT_FOUND"},
                                {11002, L"WSATRY_AGAIN"},
                                {11003, L"WSANO_RECOVERY"},
                                {11004, L"WSANO_DATA"},
                                {0, nullptr}};

// SSPI (SChannel) statuses with their meaning.
const SValue kSecurityStatuses[] = {
    {0x80090300, L"SEC_E_INSUFFICIENT_MEMORY: not enough memory"},
    {0x80090301, L"SEC_E_INVALID_HANDLE: an invalid handle"},
    {0x80090302, L"SEC_E_UNSUPPORTED_FUNCTION: a function TLS does not support here"},
    {0x80090304, L"SEC_E_INTERNAL_ERROR: the security package failed"},
    {0x80090305, L"SEC_E_SECPKG_NOT_FOUND: no security package (SChannel) was found"},
    {0x80090308, L"SEC_E_INVALID_TOKEN: the server's TLS message is invalid"},
    {0x8009030C, L"SEC_E_LOGON_DENIED: the logon was denied"},
    {0x8009030D, L"SEC_E_UNKNOWN_CREDENTIALS: the credentials are not recognised"},
    {0x8009030E, L"SEC_E_NO_CREDENTIALS: no credentials are available"},
    {0x8009030F, L"SEC_E_MESSAGE_ALTERED: a TLS record was altered"},
    {0x80090310, L"SEC_E_OUT_OF_SEQUENCE: a TLS record came out of sequence"},
    {0x80090317, L"SEC_E_CONTEXT_EXPIRED: the TLS session was closed"},
    {0x80090318, L"SEC_E_INCOMPLETE_MESSAGE: a TLS record is incomplete"},
    {0x80090321, L"SEC_E_BUFFER_TOO_SMALL: a TLS buffer is too small"},
    {0x80090322, L"SEC_E_WRONG_PRINCIPAL: the certificate names another server"},
    {0x80090325, L"SEC_E_UNTRUSTED_ROOT: the certificate chain leads to an untrusted root"},
    {0x80090326, L"SEC_E_ILLEGAL_MESSAGE: the server sent a message TLS does not allow (often: no TLS at all)"},
    {0x80090327, L"SEC_E_CERT_UNKNOWN: an unknown problem with the certificate"},
    {0x80090328, L"SEC_E_CERT_EXPIRED: the certificate has expired"},
    {0x80090330, L"SEC_E_DECRYPT_FAILURE: a TLS record does not decrypt"},
    {0x80090331, L"SEC_E_ALGORITHM_MISMATCH: client and server share no cipher or protocol version"},
    {0x80090349, L"SEC_E_CERT_WRONG_USAGE: the certificate is not for this use"},
    {0, nullptr}};

// Certificate chain and policy statuses with their meaning.
const SValue kCertificateStatuses[] = {
    {0x800B0100, L"TRUST_E_NOSIGNATURE: there is no signature"},
    {0x800B0101, L"CERT_E_EXPIRED: a certificate of the chain has expired or is not yet valid"},
    {0x800B0102, L"CERT_E_VALIDITYPERIODNESTING: the validity periods of the chain do not nest"},
    {0x800B0103, L"CERT_E_ROLE: a certificate is used in a role it may not play"},
    {0x800B0104, L"CERT_E_PATHLENCONST: the chain is longer than a CA allows"},
    {0x800B0105, L"CERT_E_CRITICAL: a certificate has an unknown critical extension"},
    {0x800B0106, L"CERT_E_PURPOSE: a certificate is not for this purpose"},
    {0x800B0107, L"CERT_E_ISSUERCHAINING: a certificate was not issued by its parent"},
    {0x800B0108, L"CERT_E_MALFORMED: a certificate is malformed"},
    {0x800B0109, L"CERT_E_UNTRUSTEDROOT: the chain ends in a root that is not trusted"},
    {0x800B010A, L"CERT_E_CHAINING: the chain leads to no known root"},
    {0x800B010B, L"TRUST_E_FAIL: the certificate is not trusted"},
    {0x800B010C, L"CERT_E_REVOKED: a certificate of the chain was revoked"},
    {0x800B010D, L"CERT_E_UNTRUSTEDTESTROOT: the chain ends in a test root"},
    {0x800B010E, L"CERT_E_REVOCATION_FAILURE: whether a certificate was revoked could not be checked"},
    {0x800B010F, L"CERT_E_CN_NO_MATCH: the certificate was issued for another name"},
    {0x800B0110, L"CERT_E_WRONG_USAGE: the certificate is not for this use"},
    {0x800B0111, L"TRUST_E_EXPLICIT_DISTRUST: the certificate is marked as not trusted"},
    {0x800B0112, L"CERT_E_UNTRUSTEDCA: a CA of the chain is not trusted"},
    {0x80092012, L"CRYPT_E_NO_REVOCATION_CHECK: the revocation check could not be made"},
    {0x80092013, L"CRYPT_E_REVOCATION_OFFLINE: the revocation server is offline"},
    {0, nullptr}};

const wchar_t* Lookup(const SValue* values, uint32_t value) {
  for (const SValue* v = values; v != nullptr && v->text != nullptr; ++v) {
    if (v->value == value) return v->text;
  }
  return nullptr;
}

std::wstring Hex(uint32_t value) {
  wchar_t text[16] = {};
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"0x%08X", value);
  return text;
}

// The system's text for a Win32 error without its line break and final stop; empty if none.
// English where the system has it (the rest of the sentence is English), else the user's language.
std::wstring SystemMessage(uint32_t code) {
  wchar_t buffer[512] = {};
  DWORD length = 0;
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                              buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
    if (length != 0) break;
  }
  std::wstring text(buffer, length);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

// "Windows error 10061 WSAECONNREFUSED: No connection could be made ..."; number and name
// stand also where the system has no text.
std::wstring WindowsError(uint32_t code) {
  std::wstring text = L"Windows error " + std::to_wstring(code);
  if (const wchar_t* name = Lookup(kWindowsNames, code)) text += std::wstring(L" ") + name;
  const std::wstring system = SystemMessage(code);
  if (!system.empty()) text += L": " + system;
  return text;
}

// "CERT_E_CHAINING (0x800B010A): the chain leads to no known root".
std::wstring Status(const SValue* statuses, uint32_t status) {
  const wchar_t* known = Lookup(statuses, status);
  if (known == nullptr) {
    const std::wstring system = SystemMessage(status);
    return L"status " + Hex(status) + (system.empty() ? L"" : L": " + system);
  }
  const std::wstring text = known;
  const size_t colon = text.find(L':');
  return text.substr(0, colon) + L" (" + Hex(status) + L")" + text.substr(colon);
}

bool IsStatus(uint32_t value) { return value >= 0x80000000u; }

// A FourCC's four characters when they are all printable, else empty.
std::wstring FourCc(uint32_t value) {
  std::wstring text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const wchar_t c = static_cast<wchar_t>((value >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return std::wstring();
    text += c;
  }
  return text;
}

std::wstring Codec(uint32_t value) {
  const std::wstring fourCc = value > 0xFF ? FourCc(value) : std::wstring();
  if (!fourCc.empty()) return L"the codec " + fourCc + L" (FourCC " + std::to_wstring(value) + L")";
  return L"the FLV codec id or sound format " + std::to_wstring(value);
}

// error2's words when its list does not hold it; empty for nothing to say.
std::wstring Unlisted(Detail detail, uint32_t error2) {
  switch (detail) {
    case Detail::kNone:
    case Detail::kListOnly:
      break;
    case Detail::kWindows:
      return error2 == 0 ? std::wstring() : WindowsError(error2);
    case Detail::kFollowUp:
      if (error2 == HRTMP_ENGINE_ERROR_DETAIL) return L"the library's second report; the log gives the cause";
      break;
    case Detail::kStallTime:
      return L"stall time " + std::to_wstring(error2) + L" s";
    case Detail::kSecondsHeld:
      return L"the file holds " + std::to_wstring(error2) + L" s of media";
    case Detail::kFormat:
      return L"the format given was " + std::to_wstring(error2);
    case Detail::kPlace:
      return L"option " + std::to_wstring(error2) + L" after the URL (1 = the first)";
    case Detail::kCodec:
      return Codec(error2);
    case Detail::kHttpStatus:
      return L"HTTP status " + std::to_wstring(error2);
    case Detail::kSecurity:
      return IsStatus(error2) ? Status(kSecurityStatuses, error2) : WindowsError(error2);
    case Detail::kCertificate:
      if (IsStatus(error2)) return Status(kCertificateStatuses, error2);
      return error2 == 0 ? std::wstring() : L"loading TlsCaFile failed: " + WindowsError(error2);
  }
  return error2 == 0 ? std::wstring() : L"detail " + std::to_wstring(error2);
}

const SFailure* FindFailure(uint32_t error1) {
  for (const SFailure& failure : kFailures) {
    if (failure.error1 == error1) return &failure;
  }
  return nullptr;
}

}  // namespace

std::wstring FailureText(uint32_t error1, uint32_t error2) {
  const SFailure* failure = FindFailure(error1);
  const wchar_t* sentence = ErrorText(error1);
  if (failure == nullptr || sentence == nullptr) return std::wstring();
  const wchar_t* listed = Lookup(failure->values, error2);
  const std::wstring detail = listed != nullptr ? std::wstring(listed) : Unlisted(failure->detail, error2);
  std::wstring text = sentence;
  if (detail.empty()) return text;
  text.pop_back();  // the sentence's stop
  return text + L" (" + detail + L").";
}

}  // namespace qvl::api
