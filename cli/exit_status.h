// zarnget's exit statuses, one per kind of outcome, in the manner of wget and curl: a script
// can tell a typo from a server that is down from a stream that is not there.
//
//   0    every download completed
//   1    another failure (the downloader or the library broke, a stop not by Ctrl+C, ...)
//   2    bad usage: an option, a value or a URL that can never work as given
//   3    an output file: it exists (no -c, no -y), or cannot be created or written
//   4    the server was not reached: its name does not resolve, the connection failed
//   5    the stream was not found on the server
//   6    refused or login: the server or the proxy turned the connection or the login down
//   7    incomplete: the download failed after media was written (the file keeps it)
//   8    several downloads ended in different ways (some completed, or failed differently)
//   130  interrupted by Ctrl+C
#pragma once

#include "download.h"

#include <cstdint>
#include <vector>

namespace zarnget {

enum ExitStatus : int {
  kExitCompleted = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitOutputFile = 3,
  kExitNotReached = 4,
  kExitNotFound = 5,
  kExitRefused = 6,
  kExitIncomplete = 7,
  kExitMixed = 8,
  kExitInterrupted = 130,
};

// The kind of a failed download from its (error1, error2): the library's codes below 1000,
// the downloader's from 1001 on. mediaWritten says the download had written media before it
// failed; such a failure is incomplete, unless its cause is the user's to fix (a bad URL or
// option, an output that cannot be written).
int FailureExitStatus(uint32_t error1, uint32_t error2, bool mediaWritten);

// The kind of a download the library refused at hrtmp_startDownload, from its status.
int RefusalExitStatus(int32_t status);

// The status of one download that has ended.
int DownloadExitStatus(const SDownload& download);

// One status for the whole run from each download's own: the common one when all agree,
// else kExitMixed.
int CombinedExitStatus(const std::vector<int>& statuses);

}  // namespace zarnget
