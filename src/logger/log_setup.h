// The logging set-up of the library's start: threshold from the registry (ERROR when the
// value is missing or unsuitable), the process-wide sender and one more file appender on
// the log file, with its writer running. Failures are not reported: logging then runs with
// what could be set up. The matching shut-down is ReleaseLogSender().
#pragma once

namespace qvl::logger {

void SetUpLogging();

}  // namespace qvl::logger
