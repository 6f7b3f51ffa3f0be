#include "exit_status.h"

#include "zarnlib.h"

namespace zarnget {
namespace {

constexpr uint32_t kAnyDetail = UINT32_MAX;

// What each failure code means to the user. The first row that matches error1 (and error2,
// unless it is kAnyDetail) gives the status; a code without a row is kExitFailed.
struct SFailureKind {
  uint32_t error1;
  uint32_t error2;
  int status;
  bool keepsKind;  // the kind holds after media too: the cause is the user's to fix
};

const SFailureKind kFailureKinds[] = {
    {1001, kAnyDetail, kExitUsage, true},        // not an RTMP URL with host, application, stream
    {1022, kAnyDetail, kExitUsage, true},        // the format number names no container
    {1024, kAnyDetail, kExitUsage, true},        // an option after the URL is unknown or malformed
    {1028, kAnyDetail, kExitUsage, true},        // rtmpe:// and rtmpte:// are not spoken
    {1009, kAnyDetail, kExitOutputFile, true},   // the output cannot be created
    {1010, kAnyDetail, kExitOutputFile, true},   // writing the output failed
    {1002, kAnyDetail, kExitNotReached, false},  // the host name does not resolve
    {1003, kAnyDetail, kExitNotReached, false},  // the TCP connection failed
    {1006, 1, kExitNotFound, false},             // NetStream.Play.StreamNotFound
    {1005, kAnyDetail, kExitRefused, false},     // the server rejected the connection
    {1006, kAnyDetail, kExitRefused, false},     // Play.Failed, another error status, createStream refused
    {1019, kAnyDetail, kExitRefused, false},     // the server's login failed
    {1029, kAnyDetail, kExitRefused, false},     // the HTTP proxy refused
    {1025, kAnyDetail, kExitIncomplete, false},  // the recording ended early and a resume brought nothing
    {1020, kAnyDetail, kExitIncomplete, false},  // another stream after a reconnect: the file keeps the first
};

}  // namespace

int FailureExitStatus(uint32_t error1, uint32_t error2, bool mediaWritten) {
  for (const SFailureKind& kind : kFailureKinds) {
    if (kind.error1 != error1 || (kind.error2 != kAnyDetail && kind.error2 != error2)) continue;
    return mediaWritten && !kind.keepsKind ? kExitIncomplete : kind.status;
  }
  return mediaWritten ? kExitIncomplete : kExitFailed;
}

int RefusalExitStatus(int32_t status) {
  switch (status) {
    case HRTMP_E_INVALID_ARG:
    case HRTMP_E_BAD_FORMAT:
    case HRTMP_E_BAD_OPTION:
      return kExitUsage;
    default:
      return kExitFailed;
  }
}

int DownloadExitStatus(const SDownload& d) {
  switch (d.phase) {
    case Phase::kCompleted:
      return kExitCompleted;
    case Phase::kFailed:
      if (d.id == 0) return RefusalExitStatus(d.registerStatus);
      if (d.vanished) return kExitFailed;
      return FailureExitStatus(d.error1, d.error2, d.downloadedBytes > 0);
    default:
      return kExitFailed;  // stopped, but not by our Ctrl+C
  }
}

int CombinedExitStatus(const std::vector<int>& statuses) {
  if (statuses.empty()) return kExitCompleted;
  for (int status : statuses) {
    if (status != statuses.front()) return kExitMixed;
  }
  return statuses.front();
}

}  // namespace zarnget
