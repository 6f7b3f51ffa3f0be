#include "exit_status.h"

#include "zarnlib.h"

#include <gtest/gtest.h>

namespace zarnget {
namespace {

TEST(ExitStatus, EachFailureCodeHasItsKind) {
  struct SCase {
    uint32_t error1;
    uint32_t error2;
    bool mediaWritten;
    int status;
  };
  const SCase cases[] = {
      {1001, 0, false, kExitUsage},           // not an RTMP URL
      {1022, 7, false, kExitUsage},           // no such format
      {1024, 1, false, kExitUsage},           // a bad option after the URL
      {1028, 0, false, kExitUsage},           // rtmpe://
      {1009, 3, false, kExitOutputFile},      // the output's folder does not exist
      {1010, 112, true, kExitOutputFile},     // disk full after media: still the file's fault
      {1002, 11001, false, kExitNotReached},  // host not found
      {1003, 10061, false, kExitNotReached},  // connection refused
      {1003, 10061, true, kExitIncomplete},   // a break whose reconnects were refused
      {1006, 1, false, kExitNotFound},        // StreamNotFound
      {1006, 2, false, kExitRefused},         // Play.Failed
      {1005, 1, false, kExitRefused},         // connect rejected (unknown application)
      {1019, 1, false, kExitRefused},         // wrong user or password
      {1029, 407, false, kExitRefused},       // the proxy wants a login
      {1025, 65, true, kExitIncomplete},      // a recording that ended early
      {1020, 2, true, kExitIncomplete},       // another stream after a reconnect
      {1007, 0, true, kExitIncomplete},       // the connection broke after media
      {1007, 10054, false, kExitFailed},      // broke before any media
      {1008, 30, true, kExitIncomplete},      // a stall after media
      {1017, 1, false, kExitFailed},          // TLS handshake
      {HRTMP_E_DOWNLOADER_EXITED, 0, true, kExitIncomplete},
      {HRTMP_E_LAUNCH, 200, false, kExitFailed},
      {HRTMP_E_UNSPECIFIED, 0, false, kExitFailed},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(c.status, FailureExitStatus(c.error1, c.error2, c.mediaWritten))
        << c.error1 << "/" << c.error2 << (c.mediaWritten ? " after media" : "");
  }
}

TEST(ExitStatus, RefusedRegistrationsAndEndedDownloads) {
  EXPECT_EQ(kExitUsage, RefusalExitStatus(HRTMP_E_BAD_FORMAT));
  EXPECT_EQ(kExitUsage, RefusalExitStatus(HRTMP_E_BAD_OPTION));
  EXPECT_EQ(kExitFailed, RefusalExitStatus(HRTMP_E_LIMIT));

  SDownload d;
  d.id = 1;
  d.phase = Phase::kCompleted;
  EXPECT_EQ(kExitCompleted, DownloadExitStatus(d));
  d.phase = Phase::kStopped;
  EXPECT_EQ(kExitFailed, DownloadExitStatus(d));
  d.phase = Phase::kFailed;
  d.error1 = 1006;
  d.error2 = 1;
  EXPECT_EQ(kExitNotFound, DownloadExitStatus(d));
  d.downloadedBytes = 4096;
  d.error1 = 1003;
  EXPECT_EQ(kExitIncomplete, DownloadExitStatus(d));
  d.vanished = true;
  EXPECT_EQ(kExitFailed, DownloadExitStatus(d));
  d.id = 0;
  d.registerStatus = HRTMP_E_BAD_FORMAT;
  EXPECT_EQ(kExitUsage, DownloadExitStatus(d));
}

TEST(ExitStatus, SeveralDownloadsAgreeOrAreMixed) {
  EXPECT_EQ(kExitCompleted, CombinedExitStatus({}));
  EXPECT_EQ(kExitCompleted, CombinedExitStatus({kExitCompleted, kExitCompleted}));
  EXPECT_EQ(kExitNotFound, CombinedExitStatus({kExitNotFound, kExitNotFound}));
  EXPECT_EQ(kExitMixed, CombinedExitStatus({kExitCompleted, kExitNotFound}));
  EXPECT_EQ(kExitMixed, CombinedExitStatus({kExitNotReached, kExitNotFound, kExitNotReached}));
}

}  // namespace
}  // namespace zarnget
