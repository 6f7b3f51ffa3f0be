// One download from start to end report, on the process's main thread:
//
//   check the format -> fix the output name (report parameter 1 when it changed) -> check
//   the URL and its options -> [resume=1: move an existing output aside (CPartialFile)] ->
//   create the output -> [a marked file of ours for a recorded stream: its tags into the new
//   output, then on as after a break] -> RTMP session (media through the resume state into
//   the FLV or MP4 writer, progress every 500 ms) -> broken? (CReconnectPolicy) wait, cut a
//   recorded file back to its resume point and run another session from there
//   (CResumeState) -> finish the file (or delete it when it holds no media: a failure unless
//   stopped; or when MP4 cannot hold the stream's codec) -> format 2: the fast-start
//   rewrite (a failure keeps the fragmented file and is told in the end report) -> final
//   progress
//
// A continued file that turns out to hold another stream is dropped (startsAnew), and the
// caller runs the download once more without continuing. The end report itself (28, 27 or
// 25) is the caller's, so exactly one goes out whatever path was taken. An exception (out of
// memory above all) ends the download as a failure (1016) like any other: the file is
// finished with what was received. The stop flag is set by the command thread.
#pragma once

#include "win/buffered_file.h"
#include "link/callback_link.h"
#include "app/command_line.h"
#include "flv/flv_writer.h"
#include "media/media_writer.h"
#include "media/resume_state.h"
#include "mp4/mp4_writer.h"
#include "base/outcome.h"
#include "link/progress_reporter.h"
#include "app/reconnect_policy.h"
#include "app/rtmp_session.h"
#include "flv/flv_reader.h"
#include "rtmp/rtmp_options.h"
#include "link/status_board.h"
#include "link/stop_signal.h"
#include "win/tls_trust.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

namespace zarn {

class CDownload : private ISessionSink {
 public:
  // mayContinue: with resume=1, an existing output may be continued (false for the fresh
  // start after a file that turned out to hold another stream).
  CDownload(const SLaunchArgs& args, CCallbackLink& link, CStopSignal& stop, CStatusBoard& board,
            bool mayContinue = true);

  SOutcome Run();
  // Waits for the library's answer: long in normal operation, short once a stop was asked
  // for (the library may not answer then, and the process must end soon).
  uint32_t answerTimeoutMs() const;
  // The failure that reports an exception caught in the download (1016).
  static SOutcome FailureOf(std::exception_ptr error);
  // The name of the option that failed the download with kFailBadOption (empty: none, or
  // no plain name).
  const std::string& refusedOption() const { return refusedOption_; }
  // The MP4 writer failed on a configuration it cannot describe to a player.
  bool unusableConfiguration() const {
    return mp4_ != nullptr && mp4_->failure() == EMp4Failure::kConfigurationUnusable;
  }
  // The output it continued holds another stream: the new output was dropped, the old one
  // stays moved aside, and the download must start anew (with mayContinue false).
  bool startsAnew() const { return startsAnew_; }

 private:
  uint32_t OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) override;
  uint32_t OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) override;
  // stop=: the file holds that much media.
  bool hasEnough() const override;
  void OnIdle() override;

  // Everything up to the end of the stream; may throw (out of memory above all).
  SOutcome Receive();
  SOutcome Prepare(SSessionSettings& settings);
  void ApplyOptions(const SRtmpOptions& options, SSessionSettings& settings);
  // swfverify=: the player file's hash and size into settings, before any RTMP connection.
  SOutcome VerifySwf(const std::string& playerUrl, const std::optional<SHttpProxy>& optionProxy,
                     SSessionSettings& settings);
  // resume=1 and an output there already: moves it aside and, when it is ours and of a
  // recorded stream, writes it into the new output and resumes after it. 0 or an error.
  uint32_t ContinuePartial(SSessionSettings& settings);
  // The same for a fragmented MP4 output (formats 1 and 2): its whole fragments.
  uint32_t ContinuePartialMp4(SSessionSettings& settings);
  // After the old file was written into the output (written: the write's error, error: the
  // read's): resumes after it, or on a stop or failure has the old file put back.
  uint32_t ResumeAfterContinuing(SSessionSettings& settings, uint32_t written, uint32_t error);
  // Writes one tag of the old file as if it had just been received.
  uint32_t ReplayTag(const SFlvTag& tag);
  // Tells the host that the output continues a file of that much media (HRTMP_PARAM_CONTINUED).
  void AnnounceContinued();
  // Script data on its way to the file; with resume=1 the first onMetaData of a recorded
  // stream carries the mark that lets a later download continue the file.
  uint32_t WriteMaybeMarked(uint32_t timestamp, const uint8_t* data, uint32_t size);
  // Sessions until one ends for good: the outcome to report.
  SOutcome RunAttempts(SSessionSettings& settings);
  // The backoff wait before a reconnect, with progress going on; false when stopped.
  bool WaitBeforeReconnect(const CReconnectPolicy& policy);
  // Cuts a recorded file back and sets where the next session plays from; 0 or an error.
  uint32_t PrepareResume(SSessionSettings& settings);
  SOutcome NotTheSameStream();
  // A live stream that stalled after media flowed and that the reconnect after it found
  // gone (StreamNotFound, or a stall without new media): it has ended.
  bool LiveStreamGone(const SOutcome& outcome, bool broughtMedia);
  // A recording that the server ended clearly before the duration its metadata announced
  // (not stop=, not a live stream, not an unknown duration).
  bool EndedEarly() const;
  // The writer of the output format.
  // The writer of the output format; mp4 is set for formats 1 and 2.
  static std::unique_ptr<IMediaWriter> MakeWriter(IByteSink& file, const SLaunchArgs& args, CMp4Writer*& mp4);
  SOutcome Finish(SOutcome outcome);
  // The MP4 writer's failure as the download's outcome (kFailCodecNotSupported), else outcome.
  SOutcome WithWriterFailure(const SOutcome& outcome) const;
  // Closes the file the writer has finished (with finishError); for format 2 then rewrites
  // it with the moov first. The first error.
  DWORD CloseOutput(SOutcome& outcome, DWORD finishError);
  // The final figures and state for the end report.
  SOutcome EndReport(const SOutcome& outcome);
  uint64_t bytesWritten() const { return rewrittenBytes_ != 0 ? rewrittenBytes_ : writer_->bytesWritten(); }
  bool recordedStream() const { return recorded_ || resume_.replayedFromStart() || (session_ && session_->recorded()); }
  const wchar_t* stateName() const;
  SProgress CurrentProgress() const;
  // Puts the figures on the status board, then sends them as a progress report, so that a
  // "/status" answered meanwhile is never behind what the library was told. A library that
  // has gone away stops the download.
  void Report(ULONGLONG now, const wchar_t* state, const SOutcome* outcome);
  void Publish(const wchar_t* state, const SOutcome* outcome, const SProgress& progress);
  // Tells the host of a reconnect (attempt 1..) or of the stream coming back (attempt 0)
  // through a parameter request (HRTMP_PARAM_RECONNECT).
  void AnnounceReconnect(uint32_t attempt);

  const SLaunchArgs& args_;
  CCallbackLink& link_;
  CStopSignal& stop_;
  CStatusBoard& board_;
  std::wstring output_;
  CBufferedFile file_;
  CMp4Writer* mp4_ = nullptr;  // writer_ for formats 1 and 2
  std::unique_ptr<IMediaWriter> writer_;
  CResumeState resume_;          // every message passes it on its way to writer_
  uint64_t rewrittenBytes_ = 0;  // the size of the file that the fast-start rewrite wrote
  CProgressReporter reporter_;
  CTlsTrust trust_;  // for rtmps:// URLs: the system's roots and TlsCaFile's CA
  SReconnectSettings reconnect_;
  std::unique_ptr<CRtmpSession> session_;
  bool recorded_ = false;        // an earlier session said the stream is a recording
  bool mediaWritten_ = false;    // the current session has added media past mediaFloorMs_
  int64_t mediaFloorMs_ = -1;    // the media time the file held when the last session ended
  bool waiting_ = false;         // in the wait before a reconnect
  bool backAnnounced_ = true;    // the library has heard that media came back after a reconnect
  uint32_t attempt_ = 0;         // the reconnect under way (0: none since media last came)
  bool rejoined_ = false;        // a live stream was joined again and nothing has come since
  bool stalledLive_ = false;     // the live stream stalled, and no session has brought media since
  ULONGLONG lastMediaTick_ = 0;  // when media was last written
  ELiveMode live_ = ELiveMode::kAny;
  uint32_t startMs_ = 0;  // start=: where a recorded stream plays from
  uint32_t stopMs_ = 0;   // stop=: media to download (0: all)
  std::string refusedOption_;
  bool mayContinue_ = true;
  bool resumeOption_ = false;      // resume=1
  bool metadataPassed_ = false;    // the first onMetaData went to the file
  std::wstring partialPath_;       // where an existing output was moved aside (empty: none)
  bool continued_ = false;         // the output began with the old file's content
  uint32_t continuedMediaMs_ = 0;  // the media the old file held
  bool restoreCopy_ = false;       // the old file was not read back whole: it goes back at the end
  bool startsAnew_ = false;
  bool grewAfterContinuing_ = false;  // media from the server went into a continued output
};

}  // namespace zarn
