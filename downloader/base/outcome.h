// How a download ended, and the failure codes zarn.exe reports in "error1" (the README
// tables them). The library's own codes (8, 800 to 823) are never used here.
#pragma once

#include <cstdint>

namespace zarn {

enum EFailure : uint32_t {
  kFailBadUrl = 1001,          // error2 0
  kFailResolve = 1002,         // error2: socket error of the name lookup
  kFailConnect = 1003,         // error2: socket error (10061 refused, 10060 timed out)
  kFailHandshake = 1004,       // error2: EHandshakeDetail or a socket error
  kFailRejected = 1005,        // error2: ERejectDetail
  kFailPlay = 1006,            // error2: EPlayDetail
  kFailConnectionLost = 1007,  // error2: socket error, 0 when the server closed the connection
  kFailStalled = 1008,         // error2: the stall time in seconds
  kFailOutputCreate = 1009,    // error2: Win32 error
  kFailOutputWrite = 1010,     // error2: Win32 error
  kFailProtocol = 1011,        // error2: EProtocolDetail
  kFailServerTimeout = 1012,   // error2: the step that got no answer (EStep)
  kFailNetworkSetup = 1013,    // error2: WSAStartup's error
  kFailCommandPipe = 1014,     // error2: Win32 error of creating the command pipe
  kFailLimit = 1015,           // error2: ELimitDetail, the memory limit the server's data reached
  kFailInternal = 1016,        // error2: EInternalDetail, an exception ended the download
  // After the TLS handshake: the server sent what does not decrypt (a damaged record, or
  // no TLS at all). Retried only once the stream has played.
  kFailTlsRecord = 1026,  // error2: the SSPI status (SEC_E_...)
  // The three below are about this server, not about the connection: trying again would
  // only fail the same way, so they are never retried.
  kFailTlsHandshake = 1017,    // error2: ETlsHandshakeDetail, the SSPI status or a socket error
  kFailCertificate = 1018,     // error2: the chain or policy status (CERT_E_...), or TlsCaFile's load error
  kFailAuthentication = 1019,  // error2: EAuthDetail
  kFailNotSameStream = 1020,   // error2: ENotSameDetail, a resumed stream is not the one in the file
  kFailNoMedia = 1021,         // error2 0: the stream ended without any media written
  // Output formats (the format number of the command line). Neither is retried.
  kFailUnknownFormat = 1022,      // error2: the format number; nothing connected, nothing written
  kFailCodecNotSupported = 1023,  // error2: the codec (FLV codec id or sound format) the container cannot hold
  kFailBadOption = 1024,          // error2: the place of the option after the URL (1 = the first)
  // A recording the server ended clearly before the duration it announced, and a resume
  // brought nothing further; the file keeps what came.
  kFailEndedEarly = 1025,  // error2: the seconds of media the file holds
  // rtmpt:// and rtmpts://: the server's HTTP answers do not carry the tunnel. Not retried.
  kFailTunnel = 1027,         // error2: the HTTP status of a refused request, or ETunnelDetail (below 100)
  kFailEncryptedRtmp = 1028,  // error2 0: rtmpe:// or rtmpte://, which are not spoken; nothing was sent
  // proxy=: the HTTP proxy refused (a 407 when it wants a login we lack or another scheme than Basic).
  kFailProxy = 1029,  // error2: the proxy's HTTP status, or 1 when its answer is no HTTP
  // swfverify=: the player file did not give a hash. Not retried; nothing was sent to the RTMP server.
  kFailSwfVerify = 1030,  // error2: the HTTP status of a refused fetch (100 and up), or ESwfDetail
};

enum EHandshakeDetail : uint32_t { kHandshakeTimeout = 1, kHandshakeBadVersion = 2, kHandshakeClosed = 3 };
enum ERejectDetail : uint32_t { kRejectError = 1, kRejectClosed = 2 };
enum EPlayDetail : uint32_t {
  kPlayStreamNotFound = 1,
  kPlayFailed = 2,
  kPlayOtherError = 3,
  kPlayCreateStreamError = 4
};
enum EProtocolDetail : uint32_t { kProtocolBadChunk = 1, kProtocolBadChunkSize = 2, kProtocolBadControl = 3 };
enum ELimitDetail : uint32_t {
  kLimitBufferedBytes = 1,   // bytes held for partly received messages, all chunk streams together
  kLimitPartialStreams = 2,  // chunk streams with a message under way
  kLimitAmfValues = 3,       // values in one AMF0 command or script data message
  kLimitTlsMessage = 4,      // a TLS handshake flight larger than the receive buffer
};
enum ESwfDetail : uint32_t {
  kSwfDetailNone = 0,
  kSwfDetailNotSwf = 1,         // neither FWS, CWS nor ZWS
  kSwfDetailLzma = 2,           // ZWS (LZMA) is not read
  kSwfDetailCorrupt = 3,        // the zlib stream does not inflate
  kSwfDetailTooLarge = 4,       // over 64 MiB, uncompressed or as fetched
  kSwfDetailTruncated = 5,      // the file ended inside its header or its zlib stream
  kSwfDetailRedirects = 6,      // more than 5 redirects, or one without a usable Location
  kSwfDetailMalformedHttp = 7,  // the answer is no HTTP
  kSwfDetailTimeout = 8,        // the web server kept silent for the server time-out
};
enum ETunnelDetail : uint32_t { kTunnelMalformed = 1, kTunnelBadSession = 2 };
enum EInternalDetail : uint32_t { kInternalOutOfMemory = 1, kInternalException = 2 };
enum ETlsHandshakeDetail : uint32_t { kTlsHandshakeTimeout = 1, kTlsHandshakeClosed = 3 };
enum EAuthDetail : uint32_t { kAuthFailed = 1, kAuthUnsupported = 2 };
enum ENotSameDetail : uint32_t {
  kNotSameConfiguration = 1,     // a codec configuration the file does not hold
  kNotSameMetadata = 2,          // metadata that describes another recording
  kNotSameResumeNotReached = 3,  // the stream went past, or ended before, the message the file was cut before
};
enum EStep : uint32_t { kStepConnect = 1, kStepCreateStream = 2, kStepPlay = 3 };

enum class EEnd { kCompleted, kStopped, kFailed };

struct SOutcome {
  EEnd end = EEnd::kFailed;
  uint32_t error1 = 0;
  uint32_t error2 = 0;
  // A completed MP4 download whose fast-start rewrite failed: the system error (the
  // fragmented file stays); 0 otherwise.
  uint32_t fastStartError = 0;

  static SOutcome Completed() { return {EEnd::kCompleted, 0, 0}; }
  static SOutcome Stopped() { return {EEnd::kStopped, 0, 0}; }
  static SOutcome Failed(uint32_t error1, uint32_t error2) { return {EEnd::kFailed, error1, error2}; }
};

}  // namespace zarn
