// One run of zarnget: registers the downloads with the library and follows them, on the
// main thread, until each has ended or Ctrl+C has stopped them all.
//
//   library thread                    main thread (Run)
//   CLibraryCallback::onDownload* --> CNotificationQueue --> Apply --> view / --json
//                                     CInterruptSignal  --> StopEverything
//
// Stopping is done here and never from inside a notification, because the library's
// stop functions wait for the very threads that deliver notifications.
#pragma once

#include "console_output.h"
#include "download.h"
#include "interrupt_signal.h"
#include "job.h"
#include "library.h"
#include "notification_queue.h"
#include "progress_view.h"

#include <vector>

namespace zarnget {

class CDownloadSession {
 public:
  CDownloadSession(CLibrary& library, CNotificationQueue& queue, CInterruptSignal& interrupt, CProgressView& view,
                   CConsoleOutput& output, bool json)
      : library_(library), queue_(queue), interrupt_(interrupt), view_(view), output_(output), json_(json) {}

  // Returns the exit status (exit_status.h): the downloads' common one, kExitMixed when they
  // differ, kExitInterrupted after Ctrl+C.
  int Run(const std::vector<SJob>& jobs);

 private:
  // A failure with no recorded reason may be followed by the library's own report of why
  // the run never got going; that report comes right after, so wait this long for it.
  static constexpr uint32_t kFollowUpWaitMs = 1000;
  // How long the downloads may take to report their end after a stop of all of them.
  static constexpr uint32_t kStopReportWaitMs = 15000;
  // A download the library no longer knows has this long for its final notification to
  // arrive before it counts as lost (the library sends none when its last wait fails).
  static constexpr uint32_t kLostReportWaitMs = 5000;
  static constexpr uint32_t kCheckGoneEveryMs = 1000;

  void Register(const std::vector<SJob>& jobs);
  void Pump(uint32_t timeoutMs);
  void Apply(const SNotification& notification);
  void ApplyFailure(SDownload& download, const SNotification& notification, uint64_t now);
  void StopEverything();
  void ReportSettled(uint64_t now);
  void CheckGone(uint64_t now);
  // With -c: says why the download starts from the beginning, once, when media first comes
  // or at its end (where an old output kept aside is named, on standard error).
  void SayHowItContinues(SDownload& download, bool mediaCame);
  void Report(SDownload& download, uint64_t now);
  bool AllReported() const;
  uint32_t NextSettleIn(uint64_t now) const;
  SDownload* Find(uint64_t id);
  int ExitStatus() const;

  CLibrary& library_;
  CNotificationQueue& queue_;
  CInterruptSignal& interrupt_;
  CProgressView& view_;
  CConsoleOutput& output_;
  bool json_;
  bool stopping_ = false;
  uint64_t lastGoneCheck_ = 0;
  std::vector<SDownload> downloads_;
};

}  // namespace zarnget
