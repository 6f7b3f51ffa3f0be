#include "app/download.h"

#include "win/swf_fetch.h"
#include "win/system_proxy.h"

#include "ipc/frame.h"
#include "zarnlib.h"
#include "app/fast_start_file.h"
#include "amf/amf0_writer.h"
#include "app/output_path.h"
#include "app/partial_file.h"
#include "media/metadata.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_read_back.h"
#include "win/file_reader.h"
#include "sys/config.h"

#include <algorithm>

#include <new>

namespace zarn {
namespace {

constexpr uint32_t kAnswerTimeoutMs = 2000;
constexpr uint32_t kAnswerTimeoutStoppingMs = 100;
constexpr uint32_t kDefaultStallSeconds = 30;
constexpr uint32_t kDefaultRepublishSeconds = 5;
constexpr uint32_t kWaitSliceMs = 100;
constexpr uint32_t kLiveFlushAgeMs = 100;
constexpr uint32_t kDefaultStepTimeoutSeconds = 15;
// How far a recording must end before its announced duration to have ended early: more than
// the rounding of the duration or a last frame's length ever comes to.
constexpr double kEarlyEndMarginMs = 2000;
constexpr double kEarlyEndMarginShare = 0.01;

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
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
  if (length == 0 || length >= 32) return fallback;
  uint64_t seconds = 0;
  if (!CCommandLine::ParseUnsigned(value, 86400, seconds) || (seconds == 0 && !allowZero)) return fallback;
  return static_cast<uint32_t>(seconds);
}

// A REG_DWORD under the library's key, or fallback when it is missing, of another type or
// outside minimum..maximum.
uint32_t RegistryNumber(const wchar_t* name, uint32_t minimum, uint32_t maximum, uint32_t fallback) {
  DWORD value = 0;
  if (qvl::sys::ReadDword(qvl::sys::kRegistryKey, name, value) != 0) return fallback;
  return value >= minimum && value <= maximum ? value : fallback;
}

}  // namespace

CDownload::CDownload(const SLaunchArgs& args, CCallbackLink& link, CStopSignal& stop, CStatusBoard& board,
                     bool mayContinue)
    : args_(args),
      link_(link),
      stop_(stop),
      board_(board),
      writer_(MakeWriter(file_, args, mp4_)),
      resume_(*writer_),
      reporter_(link),
      mayContinue_(mayContinue) {}

std::unique_ptr<IMediaWriter> CDownload::MakeWriter(IByteSink& file, const SLaunchArgs& args, CMp4Writer*& mp4) {
  mp4 = nullptr;
  if (args.format != kFormatMp4 && args.format != kFormatMp4FastStart) {
    return std::unique_ptr<IMediaWriter>(new CFlvWriter(file));  // also for unknown formats, which never write
  }
  mp4 = new CMp4Writer(file, ToUtf8(args.title));
  if (args.format == kFormatMp4FastStart) mp4->LeaveRoomForMoov();  // finished in place when it fits
  return std::unique_ptr<IMediaWriter>(mp4);
}

uint32_t CDownload::answerTimeoutMs() const { return stop_.raised() ? kAnswerTimeoutStoppingMs : kAnswerTimeoutMs; }

SProgress CDownload::CurrentProgress() const {
  SProgress progress;
  progress.bytes = bytesWritten();
  progress.mediaMs = writer_->mediaTimeMs();
  // A live stream's announced duration promises nothing about what will come.
  progress.durationSeconds = recordedStream() ? writer_->durationFromMetadata() : 0;
  return progress;
}

void CDownload::Publish(const wchar_t* state, const SOutcome* outcome, const SProgress& progress) {
  SStatus status;
  status.state = state;
  status.downloadedBytes = progress.bytes;
  status.progress = CProgressReporter::Percent(progress);
  status.timeSeconds = progress.mediaMs / 1000.0;
  status.speed = reporter_.lastSpeed();
  status.output = output_;
  status.attempt = attempt_;
  status.attempts = reconnect_.attempts;
  if (outcome != nullptr) {
    status.error1 = outcome->error1;
    status.error2 = outcome->error2;
  }
  board_.Set(status);
}

SOutcome CDownload::Prepare(SSessionSettings& settings) {
  // Before anything is written or connected: a host can correct the number and start again.
  if (!IsKnownFormat(args_.format)) return SOutcome::Failed(kFailUnknownFormat, static_cast<uint32_t>(args_.format));
  output_ = FixOutputPath(args_.output, mp4_ ? L"mp4" : L"flv");
  if (output_ != args_.output) {
    link_.Request(qvl::ipc::REQ_TYPE_PARAM, L"/param 1 /output " + QuoteArgument(output_), answerTimeoutMs());
  }
  std::string url;
  SRtmpOptions options;
  SOptionError refused;
  if (!ParseUrlOptions(ToUtf8(args_.url), url, options, refused)) {
    refusedOption_ = refused.name;
    return SOutcome::Failed(kFailBadOption, refused.position);
  }
  if (IsEncryptedRtmpUrl(url)) return SOutcome::Failed(kFailEncryptedRtmp, 0);
  if (!ResolveUrl(url, options, settings.url)) return SOutcome::Failed(kFailBadUrl, 0);
  // A CA that was named but cannot be used fails the download rather than being skipped.
  if (settings.url.secure) {
    if (const DWORD error = trust_.LoadFromRegistry()) return SOutcome::Failed(kFailCertificate, error);
  }
  if (!args_.swfUrl.empty()) settings.swfUrl = ToUtf8(args_.swfUrl);
  if (!args_.pageUrl.empty()) settings.pageUrl = ToUtf8(args_.pageUrl);
  if (!args_.flashVer.empty()) settings.flashVer = ToUtf8(args_.flashVer);
  ApplyOptions(options, settings);
  // Without proxy=, the user's own Windows setting decides, as for the browser.
  if (!options.proxy) {
    const SRtmpUrl& at = settings.url;
    settings.proxy = SystemProxyFor(at.host, at.port, at.tunnel && !at.secure, at.secure);
  }
  // Each setting: the download's option, else the argument, else the environment, else the
  // registry, else the default.
  static_assert(kMaxReconnectOption == SReconnectSettings::kMaxAttempts, "reconnect= and ReconnectAttempts agree");
  const uint32_t stallDefault = RegistryNumber(L"StallTimeout", 1, 86400, kDefaultStallSeconds);
  const uint32_t stall = options.stallSeconds      ? *options.stallSeconds
                         : args_.stallSeconds != 0 ? args_.stallSeconds
                                                   : SecondsFromEnvironment(L"ZARN_STALL_TIMEOUT", stallDefault, false);
  const uint32_t attempts =
      RegistryNumber(L"ReconnectAttempts", 0, SReconnectSettings::kMaxAttempts, SReconnectSettings::kDefaultAttempts);
  reconnect_.attempts = options.reconnectAttempts
                            ? *options.reconnectAttempts
                            : std::min(SecondsFromEnvironment(L"ZARN_RECONNECT_ATTEMPTS", attempts, true),
                                       SReconnectSettings::kMaxAttempts);
  const uint32_t maxDelay = RegistryNumber(L"ReconnectMaxDelay", 1, 3600, SReconnectSettings::kDefaultMaxDelaySeconds);
  reconnect_.maxDelayMs =
      (options.reconnectMaxDelaySeconds ? *options.reconnectMaxDelaySeconds
                                        : SecondsFromEnvironment(L"ZARN_RECONNECT_MAX_DELAY", maxDelay, false)) *
      1000;
  const uint32_t republish = args_.republishGiven
                                 ? args_.republishSeconds
                                 : SecondsFromEnvironment(L"ZARN_REPUBLISH_WAIT", kDefaultRepublishSeconds, true);
  const uint32_t step = options.timeoutSeconds ? *options.timeoutSeconds
                        : args_.stepTimeoutSeconds != 0
                            ? args_.stepTimeoutSeconds
                            : SecondsFromEnvironment(L"ZARN_STEP_TIMEOUT", kDefaultStepTimeoutSeconds, false);
  settings.serverTimeoutMs = step * 1000;
  settings.stallTimeoutMs = stall * 1000;
  settings.republishWaitMs = republish * 1000;
  if (options.swfVerify) {
    const SOutcome verified = VerifySwf(*options.swfVerify, options.proxy, settings);
    if (verified.end != EEnd::kCompleted) return verified;
  }
  resumeOption_ = options.resume;
  if (resumeOption_ && mayContinue_) {
    // Never overwritten: an output that is there moves aside before anything is written.
    const DWORD moved = CPartialFile::MoveAside(output_, partialPath_);
    if (moved != 0 && moved != ERROR_FILE_NOT_FOUND) return SOutcome::Failed(kFailOutputCreate, moved);
  }
  RemoveLeftoverFastStart(output_);  // a rewrite's copy that a killed run left
  if (const DWORD error = file_.Create(output_)) return SOutcome::Failed(kFailOutputCreate, error);
  if (!partialPath_.empty() && live_ != ELiveMode::kLive) {
    if (const uint32_t error = ContinuePartial(settings)) return SOutcome::Failed(kFailOutputWrite, error);
    if (stop_.raised()) return SOutcome::Stopped();
  }
  return SOutcome::Completed();
}

uint32_t CDownload::ContinuePartial(SSessionSettings& settings) {
  if (mp4_ != nullptr) return ContinuePartialMp4(settings);
  bool marked = false;
  bool isFlv = false;
  size_t looked = 0;
  DWORD error = CPartialFile::ReadTags(
      partialPath_,
      [&](const SFlvTag& tag) {
        marked = CPartialFile::IsMark(tag);
        return !marked && ++looked < CPartialFile::kMarkWithinTags;
      },
      isFlv);
  // Not ours, or of a live stream: a download of its own; the old file stays where it went.
  if (error != 0 || !marked) return 0;
  uint32_t written = 0;
  // A stop is honoured between tags: an old file of gigabytes takes seconds to read back.
  error = CPartialFile::ReadTags(
      partialPath_,
      [&](const SFlvTag& tag) {
        written = ReplayTag(tag);
        return written == 0 && !stop_.raised();
      },
      isFlv);
  return ResumeAfterContinuing(settings, written, error);
}

// A finished fast-start file (its samples in the moov) is a finished download: like a file
// that is not ours, it stays aside and the download starts anew. So does a fragmented file
// of codecs that are not read back (mp4_read_back.h) or without the mark.
uint32_t CDownload::ContinuePartialMp4(SSessionSettings& settings) {
  CFileReader old;
  if (old.Open(partialPath_) != 0) return 0;
  CMp4ReadBack readBack(old);
  uint32_t error = 0;
  if (readBack.Open(error) != EReadBack::kFragments) return 0;
  SReadBackTag tag;
  const auto flvTag = [&tag]() {
    return SFlvTag{tag.type, tag.timestamp, tag.data.data(), static_cast<uint32_t>(tag.data.size())};
  };
  if (!readBack.Next(tag) || !CPartialFile::IsMark(flvTag())) return 0;
  // The new output keeps the same onMetaData for the next run, as the FLV file keeps its tag.
  mp4_->KeepStreamMetadata(tag.data.data(), static_cast<uint32_t>(tag.data.size()));
  // The replayed copy leaves the duration out (it is the new play's to announce), but the
  // moov's room is sized before that play's comes.
  SAmfValue values;
  if (ReadOnMetaData(tag.data.data(), static_cast<uint32_t>(tag.data.size()), values)) {
    mp4_->SizeRoomFor(PositiveNumber(values, "duration"));
  }
  uint32_t written = ReplayTag(flvTag());
  // A stop is honoured between messages: an old file of gigabytes takes seconds to read back.
  while (written == 0 && !stop_.raised() && readBack.Next(tag)) written = ReplayTag(flvTag());
  return ResumeAfterContinuing(settings, written, readBack.error());
}

uint32_t CDownload::ResumeAfterContinuing(SSessionSettings& settings, uint32_t written, uint32_t error) {
  if (written != 0 || error != 0 || stop_.raised()) {
    restoreCopy_ = true;  // the output holds part of the old file: the old file goes back
    return written != 0 ? written : error;
  }
  continued_ = metadataPassed_ = recorded_ = true;
  mediaFloorMs_ = writer_->mediaTimeMs();
  continuedMediaMs_ = writer_->mediaTimeMs();
  AnnounceContinued();
  return PrepareResume(settings);
}

void CDownload::AnnounceContinued() {
  const uint32_t seconds = std::min<uint32_t>(writer_->mediaTimeMs() / 1000, HRTMP_PARAM_CONTINUED - 1);
  link_.Request(qvl::ipc::REQ_TYPE_PARAM, L"/param " + std::to_wstring(HRTMP_PARAM_CONTINUED + seconds),
                answerTimeoutMs());
}

// The old file's metadata says what that file held (its duration and size) and the codecs
// as the writer numbered them, which the server's would never match (a server may name its
// codecs as strings): those are left out, so the resume compares only what tells streams
// apart (the codec configurations themselves are compared message by message).
uint32_t CDownload::ReplayTag(const SFlvTag& tag) {
  if (tag.type != CFlvWriter::kTagScript) return resume_.WriteMedia(tag.type, tag.timestamp, tag.data, tag.size);
  SAmfValue values;
  if (!ReadOnMetaData(tag.data, tag.size, values)) return resume_.WriteScript(tag.timestamp, tag.data, tag.size);
  values.properties.erase(std::remove_if(values.properties.begin(), values.properties.end(),
                                         [](const std::pair<std::string, SAmfValue>& property) {
                                           return property.first == "duration" || property.first == "filesize" ||
                                                  property.first == "audiocodecid" || property.first == "videocodecid";
                                         }),
                          values.properties.end());
  std::vector<uint8_t> body;
  CAmf0Writer amf(body);
  amf.String("onMetaData");
  amf.Value(values);
  return resume_.WriteScript(tag.timestamp, body.data(), static_cast<uint32_t>(body.size()));
}

// Only the first onMetaData counts (the writer keeps that one), and only a recorded stream
// is ever continued.
uint32_t CDownload::WriteMaybeMarked(uint32_t timestamp, const uint8_t* data, uint32_t size) {
  if (!resumeOption_ || metadataPassed_ || live_ == ELiveMode::kLive) {
    return resume_.WriteScript(timestamp, data, size);
  }
  std::vector<uint8_t> marked;
  if (!CPartialFile::AddMark(data, size, marked)) return resume_.WriteScript(timestamp, data, size);
  metadataPassed_ = true;
  // live=recorded asked for the recording, whether or not the server says so.
  if (!recordedStream() && live_ != ELiveMode::kRecorded) return resume_.WriteScript(timestamp, data, size);
  if (mp4_ != nullptr) mp4_->KeepStreamMetadata(marked.data(), static_cast<uint32_t>(marked.size()));
  return resume_.WriteScript(timestamp, marked.data(), static_cast<uint32_t>(marked.size()));
}

// The options written after the URL go before the launch arguments: they are the host's
// word for this one stream.
void CDownload::ApplyOptions(const SRtmpOptions& options, SSessionSettings& settings) {
  if (options.swfUrl) settings.swfUrl = *options.swfUrl;
  if (options.pageUrl) settings.pageUrl = *options.pageUrl;
  if (options.flashVer) settings.flashVer = *options.flashVer;
  settings.connectArgs = options.connectArgs;
  settings.subscribe = SubscribeName(options, settings.url);
  if (options.swfHash) {
    settings.swfHash = *options.swfHash;
    settings.swfSize = options.swfSize;
  }
  if (options.bufferMs) settings.bufferMs = *options.bufferMs;
  settings.proxy = options.proxy;
  settings.playStart = PlayStart(options);
  live_ = options.live;
  startMs_ = options.startMs.value_or(0);
  stopMs_ = options.stopMs.value_or(0);
  if (startMs_ != 0 && live_ != ELiveMode::kLive) resume_.ExpectSeek(startMs_);
}

SOutcome CDownload::VerifySwf(const std::string& playerUrl, const std::optional<SHttpProxy>& optionProxy,
                              SSessionSettings& settings) {
  SHttpUrl url;
  if (!ParseHttpUrl(playerUrl, url)) return SOutcome::Failed(kFailBadOption, 0);  // the parser checked it
  if (url.secure && !settings.url.secure) {
    if (const DWORD error = trust_.LoadFromRegistry()) return SOutcome::Failed(kFailCertificate, error);
  }
  // The web server may be another host, which the setting's bypass list judges on its own.
  const std::optional<SHttpProxy> proxy =
      optionProxy ? optionProxy : SystemProxyFor(url.host, url.port, !url.secure, url.secure);
  CSwfFetch fetch(stop_, trust_, proxy ? &*proxy : nullptr, settings.serverTimeoutMs);
  return fetch.Run(url, settings.swfHash, settings.swfSize);
}

SOutcome CDownload::Run() {
  Publish(L"starting", nullptr, CurrentProgress());
  SOutcome outcome;
  try {
    outcome = Receive();
  } catch (...) {
    outcome = FailureOf(std::current_exception());
  }
  try {
    return Finish(outcome);
  } catch (...) {
    return FailureOf(std::current_exception());
  }
}

SOutcome CDownload::Receive() {
  SSessionSettings settings;
  const SOutcome prepared = Prepare(settings);
  if (prepared.end != EEnd::kCompleted) return prepared;
  return RunAttempts(settings);
}

SOutcome CDownload::RunAttempts(SSessionSettings& settings) {
  CReconnectPolicy policy(reconnect_);
  for (bool first = true;; first = false) {
    session_.reset(new CRtmpSession(settings, trust_, stop_, *this));
    Publish(stateName(), nullptr, CurrentProgress());
    SOutcome outcome = WithWriterFailure(session_->Run());
    const bool reachedPlay = session_->reachedPlay();
    recorded_ = recordedStream();
    session_.reset();
    if (resume_.stage() == EResumeStage::kFailed) return NotTheSameStream();
    if (outcome.end == EEnd::kCompleted && resume_.skipping()) {
      // The stream ended before it came back to where the file ends: a seek is played again
      // from the start, anything else is not the stream in the file.
      if (!resume_.EndedBeforeThePoint()) return NotTheSameStream();
    }
    if (resume_.replayWanted()) {
      // A seek landed after the resume point: play the whole stream again and drop what
      // the file holds; or it landed without the codec configuration: play from 0 for it.
      // No attempt is used and no wait made: the server is there.
      resume_.StartReplay();
      settings.playStart = resume_.stage() == EResumeStage::kFindingStart ? 0 : startMs_;
      continue;
    }
    const bool broughtMedia = mediaWritten_;
    if (mediaWritten_) policy.Restore();
    if (mediaWritten_ && !backAnnounced_) AnnounceReconnect(0);  // it ended before an idle turn
    mediaWritten_ = false;
    mediaFloorMs_ = writer_->mediaTimeMs();
    if (LiveStreamGone(outcome, broughtMedia)) return SOutcome::Completed();
    if (outcome.end == EEnd::kCompleted && EndedEarly()) {
      // Resumed as after a break, as long as each play brings something further.
      outcome = SOutcome::Failed(kFailEndedEarly, (writer_->mediaTimeMs() + 500) / 1000);
      if (!broughtMedia || !policy.TakeAttempt()) return outcome;
    } else if (!CReconnectPolicy::IsRetryable(outcome, first, reachedPlay) || !policy.TakeAttempt()) {
      return outcome;
    }
    attempt_ = policy.attempt();
    // live= settles what a break does where the server's word (StreamIsRecorded) would not.
    const bool seek = live_ == ELiveMode::kRecorded || (live_ == ELiveMode::kAny && recorded_);
    if (seek) {
      if (const uint32_t error = PrepareResume(settings)) return SOutcome::Failed(kFailOutputWrite, error);
    } else {
      resume_.RejoinLive();
      rejoined_ = true;
    }
    if (!WaitBeforeReconnect(policy)) return SOutcome::Stopped();
  }
}

// node-media-server keeps a live stream whose publisher left, silent, and tells its players
// nothing: they stall. A reconnect after such a stall that finds the stream gone (no such
// stream, or a play that brings nothing new until it stalls too) means it ended.
bool CDownload::LiveStreamGone(const SOutcome& outcome, bool broughtMedia) {
  const bool live = !(live_ == ELiveMode::kRecorded || (live_ == ELiveMode::kAny && recorded_));
  if (broughtMedia) stalledLive_ = false;
  if (!live || outcome.end != EEnd::kFailed || !writer_->hasMedia()) return false;
  const bool stalled = outcome.error1 == kFailStalled;
  const bool notFound = outcome.error1 == kFailPlay && outcome.error2 == kPlayStreamNotFound;
  if (stalledLive_ && !broughtMedia && (stalled || notFound)) return true;
  if (stalled) stalledLive_ = true;
  return false;
}

bool CDownload::EndedEarly() const {
  if (hasEnough() || live_ == ELiveMode::kLive || !writer_->hasMedia()) return false;
  if (!recorded_ && live_ != ELiveMode::kRecorded) return false;
  const double durationMs = writer_->durationFromMetadata() * 1000;
  if (!(durationMs > 0)) return false;  // unknown
  // start= left out the part before it.
  const double heldMs = static_cast<double>(startMs_) + writer_->mediaTimeMs();
  return heldMs + kEarlyEndMarginMs + durationMs * kEarlyEndMarginShare < durationMs;
}

// When the file it continued turned out to be another stream's before anything new was
// written, the download starts anew (the old file stays aside); later it is a failure.
SOutcome CDownload::NotTheSameStream() {
  startsAnew_ = continued_ && !grewAfterContinuing_;
  return resume_.failure();
}

uint32_t CDownload::PrepareResume(SSessionSettings& settings) {
  int64_t playFrom = -1;
  if (const uint32_t error = resume_.ResumeRecorded(playFrom)) return error;
  settings.playStart = playFrom > 0 ? static_cast<double>(playFrom) : startMs_;
  return 0;
}

void CDownload::AnnounceReconnect(uint32_t attempt) {
  const uint32_t param = HRTMP_PARAM_RECONNECT + (attempt == 0 ? 0 : attempt * 256 + reconnect_.attempts);
  link_.Request(qvl::ipc::REQ_TYPE_PARAM, L"/param " + std::to_wstring(param), answerTimeoutMs());
  backAnnounced_ = attempt == 0;
}

bool CDownload::WaitBeforeReconnect(const CReconnectPolicy& policy) {
  waiting_ = true;
  AnnounceReconnect(policy.attempt());
  const ULONGLONG until = ::GetTickCount64() + policy.DelayMs();
  Report(::GetTickCount64(), stateName(), nullptr);
  for (ULONGLONG now = ::GetTickCount64(); now < until && !stop_.raised(); now = ::GetTickCount64()) {
    const ULONGLONG left = until - now;
    ::WaitForSingleObject(stop_.event(), static_cast<DWORD>(left < kWaitSliceMs ? left : kWaitSliceMs));
    OnIdle();
  }
  waiting_ = false;
  return !stop_.raised();
}

const wchar_t* CDownload::stateName() const {
  if (waiting_) return L"reconnecting";
  return session_ ? session_->phaseName() : L"starting";
}

SOutcome CDownload::FailureOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return SOutcome::Failed(kFailInternal, kInternalOutOfMemory);
  } catch (...) {
    return SOutcome::Failed(kFailInternal, kInternalException);
  }
}

SOutcome CDownload::WithWriterFailure(const SOutcome& outcome) const {
  if (mp4_ == nullptr || mp4_->failure() == EMp4Failure::kNone) return outcome;
  return SOutcome::Failed(kFailCodecNotSupported, mp4_->failedCodec());
}

SOutcome CDownload::Finish(SOutcome outcome) {
  session_.reset();  // closes the connection before the file work
  if (startsAnew_) {
    file_.Discard();  // it begins with another stream's media; the next run writes it anew
    return outcome;
  }
  if (restoreCopy_) {
    // Stopped or failed while the old file was read back: it goes back where it was.
    file_.Discard();
    ::MoveFileExW(partialPath_.c_str(), output_.c_str(), 0);
    return EndReport(outcome);
  }
  bool outputWhole = false;  // finished with everything written
  if (file_.isOpen()) {
    // Nothing that the container can hold (a host may try again with FLV): no file stays.
    if (mp4_ != nullptr && mp4_->leavesNoFile()) {
      file_.Discard();
      return EndReport(outcome);
    }
    // Everything out first: a write that fails here shows in the writer's patches, and after
    // a failed write the writer cuts the file back to what is whole.
    file_.Flush();
    DWORD error = writer_->hasMedia() ? writer_->Finish() : 0;
    if (!writer_->hasMedia()) {
      file_.Discard();  // no media in it: leave no file behind
      // Media the disk did not take is a write failure; a stream that ended without media is
      // no download (a stop is still a stop).
      if (error != 0 && outcome.end != EEnd::kFailed) {
        outcome = SOutcome::Failed(kFailOutputWrite, error);
      } else if (outcome.end == EEnd::kCompleted) {
        outcome = SOutcome::Failed(kFailNoMedia, 0);
      }
    } else {
      error = CloseOutput(outcome, error);
      if (error != 0 && outcome.end != EEnd::kFailed) outcome = SOutcome::Failed(kFailOutputWrite, error);
      outputWhole = error == 0 && !(outcome.end == EEnd::kFailed && outcome.error1 == kFailOutputWrite);
    }
  }
  // The copy aside goes once the output holds all of it, whatever the outcome: the output is
  // cut back only when the stream has brought the same media again, so it holds less only
  // when a write failed or the stream broke again before it was past the old end.
  if (continued_) {
    if (outputWhole && writer_->mediaTimeMs() >= continuedMediaMs_) {
      ::DeleteFileW(partialPath_.c_str());
    } else {
      link_.Request(qvl::ipc::REQ_TYPE_PARAM, L"/param " + std::to_wstring(HRTMP_PARAM_COPY_KEPT), answerTimeoutMs());
    }
  }
  return EndReport(outcome);
}

SOutcome CDownload::EndReport(const SOutcome& outcome) {
  const wchar_t* state = outcome.end == EEnd::kCompleted ? L"completed"
                         : outcome.end == EEnd::kStopped ? L"stopped"
                                                         : L"failed";
  Report(::GetTickCount64(), state, &outcome);
  return outcome;
}

DWORD CDownload::CloseOutput(SOutcome& outcome, DWORD error) {
  const DWORD closed = file_.Close();
  if (error == 0) error = closed;
  // Failed downloads are rewritten too: what they hold is worth the same file. A stopped one
  // is not: the process must end within moments of the stop, and the fragmented file it
  // leaves is a complete MP4; for the same reason a stop during the rewrite ends it.
  if (error == 0 && args_.format == kFormatMp4FastStart && outcome.end != EEnd::kStopped) {
    uint64_t size = 0;
    const DWORD rewrite = RewriteFastStart(output_, *mp4_, size, &stop_.flag());
    if (rewrite == CFastStart::kErrorStopped) {
      // A stop during the rewrite ends it at once, as any stop: the fragmented file stays.
      if (outcome.end == EEnd::kCompleted) outcome = SOutcome::Stopped();
    } else {
      outcome.fastStartError = rewrite;
      if (rewrite == 0) rewrittenBytes_ = size;
    }
  }
  return error;
}

void CDownload::Report(ULONGLONG now, const wchar_t* state, const SOutcome* outcome) {
  // What is reported as written is on disk, and a downloader killed from outside leaves a
  // file with all but the last half second in it. A failed flush ends the download at its
  // next write.
  file_.Flush();
  const SProgress progress = CurrentProgress();
  reporter_.Measure(progress, now);
  Publish(state, outcome, progress);
  const DWORD status = reporter_.Send(progress, answerTimeoutMs());
  // Nobody is left to report to, and nobody would stop a live download: end it.
  if (status == ERROR_BROKEN_PIPE || status == ERROR_NO_DATA || status == ERROR_PIPE_NOT_CONNECTED) stop_.Raise();
}

uint32_t CDownload::OnMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size) {
  const ULONGLONG now = ::GetTickCount64();
  if (rejoined_) {
    // The live stream's clock went on while it was away: that much of a jump is its gap.
    writer_->AllowForwardGap(static_cast<uint32_t>(std::min<ULONGLONG>(now - lastMediaTick_, 0x7FFFFFFF)));
    rejoined_ = false;
  }
  const uint64_t before = writer_->bytesWritten();
  uint32_t error = resume_.WriteMedia(type, timestamp, data, size);
  if (error == 0 && writer_->bytesWritten() != before) {
    lastMediaTick_ = now;
    grewAfterContinuing_ = continued_;
  }
  // Only media past what the file held at the break counts as the stream being back (a
  // server may send its last frame again and nothing more).
  if (error == 0 && !resume_.skipping() && !mediaWritten_ && writer_->hasMedia() &&
      static_cast<int64_t>(writer_->mediaTimeMs()) > mediaFloorMs_) {
    mediaWritten_ = true;
    attempt_ = 0;  // the reconnect has succeeded
  }
  return error;
}

bool CDownload::hasEnough() const { return stopMs_ != 0 && writer_->hasMedia() && writer_->mediaTimeMs() >= stopMs_; }

uint32_t CDownload::OnScript(uint32_t timestamp, const uint8_t* data, uint32_t size) {
  return WriteMaybeMarked(timestamp, data, size);
}

void CDownload::OnIdle() {
  if (!backAnnounced_ && mediaWritten_) AnnounceReconnect(0);
  const ULONGLONG now = ::GetTickCount64();
  // A live stream is on disk within about kLiveFlushAgeMs of its arrival; a recording keeps
  // the large buffer. A failed flush ends the download at its next write.
  if (!recordedStream()) file_.FlushIfOlder(now, kLiveFlushAgeMs);
  if (!reporter_.due(now)) return;
  Report(now, stateName(), nullptr);
}

}  // namespace zarn
