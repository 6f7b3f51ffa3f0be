#include "download_session.h"

#include "download_text.h"
#include "error_text.h"
#include "exit_status.h"
#include "json_lines.h"
#include "output_path.h"

#include <algorithm>

namespace zarnget {
namespace {

constexpr const wchar_t* kReserved = L"zarnget";

uint64_t Now() { return ::GetTickCount64(); }

// Downloads registered in the same tick of the library's clock start newest first; one tick
// apart, they start in the order they were registered.
void WaitForTheNextTick() {
  const uint64_t registeredAt = Now();
  while (Now() == registeredAt) ::Sleep(1);
}

}  // namespace

int CDownloadSession::Run(const std::vector<SJob>& jobs) {
  Register(jobs);
  view_.Refresh(downloads_, Now(), true);
  while (!AllReported()) {
    if (!stopping_ && interrupt_.interrupted()) {
      StopEverything();
      continue;
    }
    uint64_t now = Now();
    Pump(std::min(view_.NextDueIn(now), NextSettleIn(now)));
    ReportSettled(Now());
    CheckGone(Now());
    view_.Refresh(downloads_, Now());
  }
  view_.Close(downloads_, Now());
  return ExitStatus();
}

void CDownloadSession::Register(const std::vector<SJob>& jobs) {
  for (const SJob& job : jobs) {
    SDownload download;
    download.job = job;
    download.output = job.output;
    if (job.resume) {
      download.outputExisted = ::GetFileAttributesW(job.output.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (download.outputExisted) download.keptAs = FreePartialName(job.output);
    }
    const wchar_t* title = job.title.empty() ? nullptr : job.title.c_str();
    download.registerStatus =
        library_.startDownload(&download.id, kReserved, job.url.c_str(), title, job.output.c_str(), job.format);
    if (download.registerStatus != HRTMP_OK || download.id == 0) {
      download.id = 0;
      download.phase = Phase::kFailed;
    }
    downloads_.push_back(download);
    if (download.id == 0) {
      Report(downloads_.back(), Now());
    } else if (view_.mode() == CProgressView::Mode::kPlain) {
      view_.AddLine(L"[" + std::to_wstring(download.id) + L"] queued  " + job.shownUrl + L" -> " + job.output);
    }
    // The user's order is the order of starting.
    if (download.id != 0 && &job != &jobs.back()) WaitForTheNextTick();
  }
}

void CDownloadSession::Pump(uint32_t timeoutMs) {
  HANDLE handles[2] = {queue_.readyEvent(), interrupt_.interruptedEvent()};
  // Once stopping, a further Ctrl+C changes nothing: only notifications wake us.
  ::WaitForMultipleObjects(stopping_ ? 1 : 2, handles, FALSE, timeoutMs);
  std::deque<SNotification> arrived;
  queue_.TakeAll(arrived);
  for (const SNotification& notification : arrived) Apply(notification);
}

void CDownloadSession::Apply(const SNotification& n) {
  SDownload* d = Find(n.id);
  uint64_t now = Now();
  if (d && n.kind == NotificationKind::kParamChanged && n.param == HRTMP_PARAM_OUTPUT && !n.output.empty()) {
    d->output = n.output;
  }
  if (d && n.kind == NotificationKind::kParamChanged && (n.param & ~0xFFFFu) == HRTMP_PARAM_RECONNECT) {
    d->reconnectAttempt = (n.param >> 8) & 0xFF;
    d->reconnectAttempts = n.param & 0xFF;
  }
  if (d && n.kind == NotificationKind::kParamChanged && n.param >= HRTMP_PARAM_CONTINUED &&
      n.param < 2 * HRTMP_PARAM_CONTINUED) {
    d->continued = true;
    if (!d->continueSaid && !json_) view_.AddLine(ContinuingLine(*d, n.param - HRTMP_PARAM_CONTINUED));
    d->continueSaid = true;
  }
  if (json_) output_.Out(NotificationJson(n, d ? d->job.shownUrl : std::wstring(), d ? d->output : std::wstring()));
  if (!d) return;

  switch (n.kind) {
    case NotificationKind::kStarted:
      if (d->final()) break;
      d->phase = Phase::kRunning;
      if (d->startTick == 0) d->startTick = now;
      if (view_.mode() == CProgressView::Mode::kPlain) {
        view_.AddLine(L"[" + std::to_wstring(d->id) + L"] started  " + d->output);
      }
      break;
    case NotificationKind::kProgress:
      if (d->final()) break;
      if (d->phase == Phase::kWaiting) d->phase = Phase::kRunning;
      if (d->startTick == 0) d->startTick = now;
      SayHowItContinues(*d, true);
      if (n.progress > 0 && d->firstProgressTick == 0) {
        d->firstProgress = n.progress;
        d->firstProgressTick = now;
      }
      d->downloadedBytes = n.downloadedBytes;
      d->progress = n.progress;
      d->elapsedTime = n.elapsedTime;
      d->speed = n.speed;
      break;
    case NotificationKind::kCompleted:
    case NotificationKind::kStopped:
      if (d->final()) break;
      d->phase = n.kind == NotificationKind::kCompleted ? Phase::kCompleted : Phase::kStopped;
      d->endTick = now;
      Report(*d, now);
      break;
    case NotificationKind::kFailed:
      ApplyFailure(*d, n, now);
      break;
    default:
      break;
  }
}

void CDownloadSession::ApplyFailure(SDownload& d, const SNotification& n, uint64_t now) {
  if (IsEngineFollowUp(n.error1, n.error2)) {
    // The library's own reason for a run that did not get going: better than {8, 0}.
    if (d.reported) {
      if (!json_) {
        view_.AddLine(L"[" + std::to_wstring(d.id) + L"] also: " + DescribeFailure(n.error1, n.error2), true);
      }
      return;
    }
    d.phase = Phase::kFailed;
    d.error1 = n.error1;
    d.error2 = n.error2;
    if (d.endTick == 0) d.endTick = now;
    Report(d, now);
    return;
  }
  if (d.final()) return;
  d.phase = Phase::kFailed;
  d.error1 = n.error1;
  d.error2 = n.error2;
  d.endTick = now;
  if (n.error1 == HRTMP_E_UNSPECIFIED) {
    d.settleTick = now + kFollowUpWaitMs;
  } else {
    Report(d, now);
  }
}

void CDownloadSession::StopEverything() {
  stopping_ = true;
  view_.AddLine(L"Stopping every download (Ctrl+C)...");
  view_.Refresh(downloads_, Now(), true);

  // Downloads the library has begun to run will report their end; note those whose
  // started notification is still on its way.
  for (SDownload& d : downloads_) {
    uint32_t state = 0;
    if (d.phase == Phase::kWaiting && d.id != 0 && library_.getDownloadState(d.id, &state) == HRTMP_OK &&
        state == HRTMP_STATE_RUNNING) {
      d.phase = Phase::kRunning;
      d.startTick = Now();
    }
  }
  library_.stopDownloadAll();

  uint64_t deadline = Now() + kStopReportWaitMs;
  auto anyRunning = [this] {
    return std::any_of(downloads_.begin(), downloads_.end(),
                       [](const SDownload& d) { return d.phase == Phase::kRunning; });
  };
  do {
    uint64_t now = Now();
    Pump(static_cast<uint32_t>(std::min<uint64_t>(deadline > now ? deadline - now : 0, 100)));
    ReportSettled(Now());
    view_.Refresh(downloads_, Now());
  } while (anyRunning() && Now() < deadline);

  // What is left never ran (the library drops waiting downloads without a word), or did
  // not report its end in time.
  uint64_t now = Now();
  for (SDownload& d : downloads_) {
    if (d.final()) continue;
    d.startedBeforeStop = d.phase == Phase::kRunning;
    d.phase = Phase::kStopped;
    d.endTick = now;
    Report(d, now);
  }
}

void CDownloadSession::ReportSettled(uint64_t now) {
  for (SDownload& d : downloads_) {
    if (d.phase == Phase::kFailed && !d.reported && d.settleTick != 0 && now >= d.settleTick) Report(d, now);
  }
}

void CDownloadSession::CheckGone(uint64_t now) {
  if (now - lastGoneCheck_ < kCheckGoneEveryMs) return;
  lastGoneCheck_ = now;
  for (SDownload& d : downloads_) {
    if (d.final() || d.id == 0) continue;
    uint8_t exists = 1;
    if (library_.existsDownload(d.id, &exists) != HRTMP_OK || exists) {
      d.goneTick = 0;
      continue;
    }
    if (d.goneTick == 0) {
      d.goneTick = now;
    } else if (now - d.goneTick >= kLostReportWaitMs) {
      d.phase = Phase::kFailed;
      d.vanished = true;
      d.endTick = now;
      Report(d, now);
    }
  }
}

void CDownloadSession::SayHowItContinues(SDownload& d, bool mediaCame) {
  if (!d.job.resume || d.continueSaid || json_) return;
  // An output that was never there needs a word only once the download is under way.
  const bool keptAside = !d.keptAs.empty() && ::GetFileAttributesW(d.keptAs.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!mediaCame && !keptAside) return;
  d.continueSaid = true;
  view_.AddLine(StartingAnewLine(d, keptAside), !mediaCame);
}

void CDownloadSession::Report(SDownload& d, uint64_t now) {
  SayHowItContinues(d, d.phase == Phase::kCompleted);
  d.reported = true;
  if (d.endTick == 0) d.endTick = now;
  if (json_) {
    // The notifications said it all, except where there was none to say it.
    if (d.id == 0 || d.vanished) output_.Err(L"zarnget: " + SummaryLine(d, now) + L"\n");
    return;
  }
  // A download that did not complete is a failure or a warning: standard error, as other
  // downloaders write theirs, so that a script that keeps only one of the two still sees it.
  const bool problem = d.phase != Phase::kCompleted;
  if (view_.mode() == CProgressView::Mode::kSilent && !problem) return;
  view_.AddLine(SummaryLine(d, now), problem);
}

bool CDownloadSession::AllReported() const {
  return std::all_of(downloads_.begin(), downloads_.end(), [](const SDownload& d) { return d.reported; });
}

uint32_t CDownloadSession::NextSettleIn(uint64_t now) const {
  uint64_t next = now + 1000;
  for (const SDownload& d : downloads_) {
    if (d.phase == Phase::kFailed && !d.reported && d.settleTick != 0) next = std::min(next, d.settleTick);
  }
  return next > now ? static_cast<uint32_t>(next - now) : 0;
}

SDownload* CDownloadSession::Find(uint64_t id) {
  if (id == 0) return nullptr;
  for (SDownload& d : downloads_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

int CDownloadSession::ExitStatus() const {
  if (stopping_) return kExitInterrupted;
  std::vector<int> statuses;
  for (const SDownload& d : downloads_) statuses.push_back(DownloadExitStatus(d));
  return CombinedExitStatus(statuses);
}

}  // namespace zarnget
