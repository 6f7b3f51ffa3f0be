#include "api/error_text.h"

#include "zarnlib.h"

namespace qvl::api {
namespace {

// One row: text points to a string literal, so it stays valid while the library is loaded and must
// not be freed.
struct SErrorText {
  uint32_t code;
  const wchar_t* text;
};

constexpr SErrorText kTexts[] = {
    // Status codes of the exported functions.
    {HRTMP_OK, L"Success."},
    {HRTMP_E_INVALID_ARG, L"A required pointer is null or a required string is empty."},
    {HRTMP_E_BAD_FORMAT, L"The format number names no container: 0 FLV, 1 MP4, 2 MP4 with its index first."},
    {HRTMP_E_BAD_OPTION, L"An option after the URL is unknown or malformed; nothing was registered."},
    {HRTMP_E_NOT_SUPPORTED,
     L"Not available: pausing and resuming are not supported, or a stop was called on the thread it would wait for."},
    {HRTMP_E_LIMIT, L"10000 downloads are already registered."},
    {HRTMP_E_BUFFER_TOO_SMALL,
     L"The buffer is too small for the text and its terminator; the capacity needed has been stored."},
    {HRTMP_E_NOT_FOUND, L"No such download, index or code, or the download is not running."},
    {HRTMP_E_NOT_STARTED, L"The library is not started: hrtmp_start has not been called, or hrtmp_stop has."},
    {HRTMP_E_NO_ENGINE, L"The library could not set itself up when it was loaded."},
    {HRTMP_E_STOP_NOT_DELIVERED,
     L"The stop command did not reach the downloader when it was called; the download is stopped all the same."},
    // The library's failure values.
    {HRTMP_E_UNSPECIFIED, L"The download failed to start; a second report gives the reason."},
    {HRTMP_E_PIPE_WRITE, L"Writing an answer to the downloader failed."},
    {HRTMP_E_PIPE_READ, L"Reading from the downloader failed, usually because it ended."},
    {HRTMP_E_PIPE_CONNECT, L"Waiting for the downloader to connect to the library's pipe failed."},
    {HRTMP_E_CALLBACK_PIPE, L"The library's callback pipe could not be created."},
    {HRTMP_E_COMMAND_PIPE, L"The downloader never opened its command pipe."},
    {HRTMP_E_LAUNCH, L"The downloader zarn.exe could not be found or started."},
    {HRTMP_E_DOWNLOADER_EXITED, L"The downloader ended without reporting how the download ended."},
    // The downloader's failure values.
    {1001, L"The URL is not an rtmp://, rtmps://, rtmpt:// or rtmpts:// URL with a host, an application and a stream."},
    {1002, L"The server's host name could not be resolved."},
    {1003, L"The TCP connection to the server failed."},
    {1004, L"The RTMP handshake with the server failed."},
    {1005, L"The server rejected the connection."},
    {1006, L"The stream cannot be played."},
    {1007, L"The connection broke while the stream was being received."},
    {1008, L"The stream stalled: no media arrived for the stall time."},
    {1009, L"The output file cannot be created."},
    {1010, L"Writing the output file failed."},
    {1011, L"The server broke the RTMP protocol."},
    {1012, L"The server did not answer in time."},
    {1013, L"The network could not be initialised."},
    {1014, L"The downloader's command pipe could not be created."},
    {1015, L"The server's data reached a memory limit."},
    {1016, L"An unexpected error ended the download."},
    {1017, L"The TLS handshake of an rtmps:// URL failed."},
    {1018, L"The server's certificate is not accepted."},
    {1019, L"The server's login failed."},
    {1020,
     L"After a reconnect the server sent another stream than the one in the file, or the resume point was "
     L"never reached."},
    {1021, L"The stream ended without any media written."},
    {1022, L"The format number names no container."},
    {1023, L"The chosen container cannot hold the stream's codec."},
    {1024, L"An option after the URL is unknown or malformed."},
    {1025, L"The server ended the recording well before its announced duration, and resuming brought nothing more."},
    {1026, L"After the TLS handshake the server sent what does not decrypt, or the TLS session broke."},
    {1027, L"The server's HTTP tunnel (rtmpt:// or rtmpts://) refused a request or answered what is no tunnel."},
    {1028, L"Encrypted RTMP (rtmpe:// and rtmpte://) is not supported."},
    {1029, L"The HTTP proxy refused the connection or asked for a login it was not given."},
    {1030, L"The player file of swfverify could not be fetched or read as an SWF."},
};

}  // namespace

// Compares row by row and returns the literal itself, not a copy. Code 0 finds "Success.", so null
// means only that no row matches: 72 runs through the whole table and gives null.
const wchar_t* ErrorText(uint32_t code) {
  for (const SErrorText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace qvl::api
