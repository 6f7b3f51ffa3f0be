#include "logger/log_setup.h"

#include "logger/log_appender_file.h"
#include "logger/log_file_path.h"
#include "logger/log_level.h"
#include "logger/log_sender.h"
#include "sys/config.h"

namespace qvl::logger {

// The registry reader accepts exactly the levels of this table.
static_assert(qvl::sys::kLowestLogLevel == kLevelOff && qvl::sys::kHighestLogLevel == kLevelTrace);

void SetUpLogging() {
  int level = kLevelError;
  (void)qvl::sys::ReadLogLevel(level);
  GetLogSender()->SetThreshold(level);

  CLogAppenderFile* appender = nullptr;
  try {
    appender = new CLogAppenderFile(GetLogFilePath());
  } catch (const char*) {
    // The writer's event could not be made: run on without a log file rather than let an
    // exception leave the library.
    return;
  }
  GetLogSender()->appenders().AddAppender(appender);
  (void)appender->Start();
}

}  // namespace qvl::logger
