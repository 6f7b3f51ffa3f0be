// One download from start to end report, on the process's main thread:
//
//   fix the output name (report parameter 1 when it changed) -> check the URL ->
//   create the output -> RTMP session (media into the FLV writer, progress every 500 ms)
//   -> finish the file (or delete it when nothing was received) -> final progress
//
// The end report itself (28, 27 or 25) is the caller's, so exactly one goes out whatever
// path was taken. The stop flag is set by the command thread.
#pragma once

#include "win/buffered_file.h"
#include "link/callback_link.h"
#include "command_line.h"
#include "flv/flv_writer.h"
#include "outcome.h"
#include "link/progress_reporter.h"
#include "rtmp_session.h"
#include "link/status_board.h"
#include "link/stop_signal.h"

#include <atomic>
#include <memory>

namespace zarn {

class CDownload : private ISessionSink {
 public:
  CDownload(const SLaunchArgs& args, CCallbackLink& link, CStopSignal& stop, CStatusBoard& board);

  SOutcome Run();
  // Waits for the library's answer: long in normal operation, short once a stop was asked
  // for (the library may not answer then, and the process must end soon).
  uint32_t answerTimeoutMs() const;

 private:
  uint32_t OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) override;
  uint32_t OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) override;
  void OnIdle() override;

  SOutcome Prepare(SSessionSettings& settings);
  SOutcome Finish(SOutcome outcome);
  SProgress CurrentProgress() const;
  // Sends a progress report; a library that has gone away stops the download.
  void Report(ULONGLONG now);
  void Publish(const wchar_t* state, const SOutcome* outcome);

  const SLaunchArgs& args_;
  CCallbackLink& link_;
  CStopSignal& stop_;
  CStatusBoard& board_;
  std::wstring output_;
  CBufferedFile file_;
  CFlvWriter writer_;
  CProgressReporter reporter_;
  std::unique_ptr<CRtmpSession> session_;
};

}  // namespace zarn
