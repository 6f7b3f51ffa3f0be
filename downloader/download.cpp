/*
 * Carries one download through its stages and sends each ending, early failures included, through
 * Finish. The object hands itself to the session as its sink: OnMedia and OnScript pass packets to
 * writer_, and OnIdle flushes, reports and publishes between reads. Progress figures are read from
 * the writer, so the report and the status board show what went into the file rather than what
 * came off the network. Prepare has to succeed before a session exists, and the session is gone
 * before the file is finished.
 */
#include "download.h"

#include "ipc/frame.h"
#include "output_path.h"

namespace zarn {
namespace {

constexpr uint32_t kAnswerTimeoutMs = 2000;
constexpr uint32_t kAnswerTimeoutStoppingMs = 100;
constexpr uint32_t kDefaultStallSeconds = 30;
constexpr uint32_t kDefaultRepublishSeconds = 5;

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The explicit length keeps a terminator out of size, so the result holds just the text. A size
  // of 0 means the conversion failed and yields an empty string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size, nullptr, nullptr);
  }
  return result;
}

// A whole number of seconds from the environment, or fallback when unset or malformed.
uint32_t SecondsFromEnvironment(const wchar_t* name, uint32_t fallback, bool allowZero) {
  wchar_t value[32] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 32);
  // A value that fits is counted without its terminator, so 31 characters is the longest accepted;
  // a longer one returns the size it would need, 32 or more.
  if (length == 0 || length >= 32) return fallback;
  uint64_t seconds = 0;
  if (!CCommandLine::ParseUnsigned(value, 86400, seconds) || (seconds == 0 && !allowZero)) return fallback;
  return static_cast<uint32_t>(seconds);
}

}  // namespace

// writer_ keeps to file_, which is declared ahead of it and so is built first and destroyed last.
CDownload::CDownload(const SLaunchArgs& args, CCallbackLink& link, CStopSignal& stop, CStatusBoard& board)
    : args_(args), link_(link), stop_(stop), board_(board), writer_(file_), reporter_(link) {}

// Asked anew for each request, so a stop raised midway cuts the next wait from 2000 to 100 ms.
uint32_t CDownload::answerTimeoutMs() const {
  return stop_.raised() ? kAnswerTimeoutStoppingMs : kAnswerTimeoutMs;
}

SProgress CDownload::CurrentProgress() const {
  SProgress progress;
  progress.bytes = writer_.bytesWritten();
  progress.mediaMs = writer_.mediaTimeMs();
  progress.durationSeconds = writer_.durationFromMetadata();
  return progress;
}

void CDownload::Publish(const wchar_t* state, const SOutcome* outcome) {
  SStatus status;
  status.state = state;
  const SProgress progress = CurrentProgress();
  status.downloadedBytes = progress.bytes;
  status.progress = CProgressReporter::Percent(progress);
  status.timeSeconds = progress.mediaMs / 1000.0;
  status.speed = reporter_.lastSpeed();
  status.output = output_;
  if (outcome != nullptr) {
    status.error1 = outcome->error1;
    status.error2 = outcome->error2;
  }
  board_.Set(status);
}

SOutcome CDownload::Prepare(SSessionSettings& settings) {
  output_ = FixOutputPath(args_.output);
  if (output_ != args_.output) {
    link_.Request(qvl::ipc::REQ_TYPE_PARAM, L"/param 1 /output " + QuoteArgument(output_), answerTimeoutMs());
  }
  if (!ParseRtmpUrl(ToUtf8(args_.url), settings.url)) return SOutcome::Failed(kFailBadUrl, 0);
  if (!args_.swfUrl.empty()) settings.swfUrl = ToUtf8(args_.swfUrl);
  if (!args_.pageUrl.empty()) settings.pageUrl = ToUtf8(args_.pageUrl);
  if (!args_.flashVer.empty()) settings.flashVer = ToUtf8(args_.flashVer);
  // A stall time of 0 counts as not given, while a republish wait of 0 is a valid choice and needs
  // its own flag.
  const uint32_t stall = args_.stallSeconds != 0 ? args_.stallSeconds
                                                 : SecondsFromEnvironment(L"ZARN_STALL_TIMEOUT", kDefaultStallSeconds, false);
  const uint32_t republish = args_.republishGiven
                                 ? args_.republishSeconds
                                 : SecondsFromEnvironment(L"ZARN_REPUBLISH_WAIT", kDefaultRepublishSeconds, true);
  settings.stallTimeoutMs = stall * 1000;
  settings.republishWaitMs = republish * 1000;
  // Created last, so a bad URL leaves no file behind. Completed below means only that the
  // preparation succeeded.
  if (const DWORD error = file_.Create(output_)) return SOutcome::Failed(kFailOutputCreate, error);
  return SOutcome::Completed();
}

SOutcome CDownload::Run() {
  Publish(L"starting", nullptr);
  SSessionSettings settings;
  const SOutcome prepared = Prepare(settings);
  if (prepared.end != EEnd::kCompleted) return Finish(prepared);
  Publish(L"connecting", nullptr);
  session_.reset(new CRtmpSession(settings, stop_.flag(), *this));
  return Finish(session_->Run());
}

SOutcome CDownload::Finish(SOutcome outcome) {
  session_.reset();  // closes the connection before the file work
  if (file_.isOpen()) {
    if (!writer_.hasMedia()) {
      file_.Discard();  // nothing was received: leave no empty file behind
    } else {
      // The file is closed even when finishing it failed, and the earlier error wins. A session
      // failure keeps its own codes, but a stopped download with disk error 112 becomes
      // kFailOutputWrite, 112.
      DWORD error = writer_.Finish();
      const DWORD closed = file_.Close();
      if (error == 0) error = closed;
      if (error != 0 && outcome.end != EEnd::kFailed) outcome = SOutcome::Failed(kFailOutputWrite, error);
    }
  }
  const wchar_t* state = outcome.end == EEnd::kCompleted ? L"completed" : outcome.end == EEnd::kStopped ? L"stopped" : L"failed";
  // Skips the due() check, so the final figures go out however recent the last report was.
  Report(::GetTickCount64());
  Publish(state, &outcome);
  return outcome;
}

// Other report errors are ignored and the download goes on. Raising the stop only sets the flag,
// which the session's loop sees on its next round.
void CDownload::Report(ULONGLONG now) {
  // What is reported as written is on disk, and a downloader killed from outside leaves a
  // file with all but the last half second in it. A failed flush ends the download at its
  // next write.
  file_.Flush();
  const DWORD status = reporter_.Report(CurrentProgress(), now, answerTimeoutMs());
  // Nobody is left to report to, and nobody would stop a live download: end it.
  if (status == ERROR_BROKEN_PIPE || status == ERROR_NO_DATA || status == ERROR_PIPE_NOT_CONNECTED) stop_.Raise();
}

// The writer remembers its first failure: later packets with data get the same error back and
// write nothing.
uint32_t CDownload::OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  return writer_.WriteMedia(type, timestamp, data, size);
}

uint32_t CDownload::OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) {
  return writer_.WriteScript(timestamp, data, size);
}

void CDownload::OnIdle() {
  const ULONGLONG now = ::GetTickCount64();
  if (!reporter_.due(now)) return;
  Report(now);
  Publish(session_ ? session_->phaseName() : L"starting", nullptr);
}

}  // namespace zarn
