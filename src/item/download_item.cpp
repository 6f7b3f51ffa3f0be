#include "item/download_item.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "ipc/request_args.h"
#include "item/downloader_process.h"
#include "engine/log_url.h"
#include "item/send_rtmp_relay.h"
#include "logger/log.h"
#include "sys/module.h"

#include <algorithm>
#include <utility>

namespace qvl::item {
namespace {

constexpr const wchar_t* kTag = L"Item";
constexpr int kConnectAttempts = 24;
constexpr DWORD kConnectWaitMs = 200;
// Within the stop pause, how often the run looks for a command pipe that is not up yet.
constexpr DWORD kStopConnectRetryMs = 10;
constexpr const wchar_t* kStopCommand = L"/stop";
constexpr uint32_t kRunCallbackPipeFailed = HRTMP_E_CALLBACK_PIPE;
constexpr uint32_t kRunCommandPipeFailed = HRTMP_E_COMMAND_PIPE;
constexpr uint32_t kRunLaunchFailed = HRTMP_E_LAUNCH;

bool isEmpty(const hrtmp::SError& error) { return error.error1 == 0 && error.error2 == 0; }

}  // namespace

CDownloadItem::CDownloadItem(uint64_t id, DWORD preLaunchWaitMs)
    : CDownloadItem(id, qvl::sys::CreateManualEvent(false), kStopPauseMs, preLaunchWaitMs) {}

CDownloadItem::CDownloadItem(uint64_t id, qvl::sys::UniqueHandle stopEvent, DWORD stopPauseMs, DWORD preLaunchWaitMs)
    : stopEvent_(std::move(stopEvent)),
      rtmpResponse_(qvl::ipc::kFrameBufferSize),
      id_(id),
      stopPauseMs_(stopPauseMs),
      preLaunchWaitMs_(preLaunchWaitMs),
      commandPipe_(std::make_unique<qvl::ipc::CClientPipe>()) {}

CDownloadItem::~CDownloadItem() {
  // Nothing the item still serves may act on a late request from here on.
  raiseStopSignal();
  commandPipe_.reset();
  callbackPipe_.Stop();
  // The process handle is still held, so the identifier still names our downloader.
  if (processId_ != 0) {
    terminateDownloader(processId_);
    processId_ = 0;
  }
  process_.reset();
}

void CDownloadItem::setDownloadCallback(hrtmp::IDownloadCallback* callback) { downloadCallback_ = callback; }

void CDownloadItem::setSendRtmpCallback(hrtmp::ISendRtmpPacketCallback* callback) { sendRtmpCallback_ = callback; }

// ---- accessors -------------------------------------------------------------------------

int CDownloadItem::getState() const { return state_.get(); }

bool CDownloadItem::setStateIfRunning(int state) {
  return state_.update([state](int& current) {
    if (current != HRTMP_STATE_RUNNING) return false;
    current = state;
    return true;
  });
}

void CDownloadItem::setError(hrtmp::SError error) { error_.set(error); }
hrtmp::SError CDownloadItem::getError() const { return error_.get(); }
void CDownloadItem::setDownloadedBytes(uint64_t bytes) { downloadedBytes_.set(bytes); }
uint64_t CDownloadItem::getDownloadedBytes() const { return downloadedBytes_.get(); }
float CDownloadItem::getProgress() const { return progress_.get(); }
float CDownloadItem::getElapsedTime() const { return elapsedTime_.get(); }
float CDownloadItem::getSpeed() const { return speed_.get(); }
std::wstring CDownloadItem::getOutput() const { return output_.get(); }
void CDownloadItem::setOutput(const std::wstring& output) { output_.set(output); }

// ---- stop signal -----------------------------------------------------------------------

void CDownloadItem::raiseStopSignal() {
  stopRequested_.set(true);
  if (stopEvent_) ::SetEvent(stopEvent_.get());
}

bool CDownloadItem::isStopRequested() const { return stopRequested_.get(); }

bool CDownloadItem::waitForStopEvent(DWORD timeoutMs) const {
  return stopEvent_ && ::WaitForSingleObject(stopEvent_.get(), timeoutMs) == WAIT_OBJECT_0;
}

// ---- run and stop ----------------------------------------------------------------------

uint32_t CDownloadItem::run(const std::wstring& url, const std::wstring& title, const std::wstring& output,
                            int32_t format) {
  state_.set(HRTMP_STATE_RUNNING);
  if (downloadCallback_ != nullptr) downloadCallback_->onDownloadStarted(id_);
  // The stop signal is not reset here: a stop made before the run began must still end it.
  url_.set(url);
  title_.set(title);
  output_.set(output);
  format_.set(format);

  const DWORD processId = ::GetCurrentProcessId();
  commandPipeName_ = qvl::ipc::CommandPipeName(processId, id_);
  const std::wstring callbackPipeName = qvl::ipc::CallbackPipeName(processId, id_);

  uint32_t result = 0;
  if (!stopEvent_) {
    // Nothing could end the wait for the downloader: fail before anything is started.
    result = kRunLaunchFailed;
    state_.set(HRTMP_STATE_FAILED);
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to create the stop event.";
    notifyRunEnd();
    return result;
  }
  const DWORD created = callbackPipe_.Create(callbackPipeName, this);
  if (created != 0) {
    result = kRunCallbackPipeFailed;
    state_.set(HRTMP_STATE_FAILED);
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to create 'callbacks' pipe. Error: " << created;
  } else {
    result = startDownloader();
    if (result == 0 && !isStopRequested()) waitForEnd();
  }
  notifyRunEnd();
  return result;
}

uint32_t CDownloadItem::startDownloader() {
  // A stop this early keeps the downloader from being started at all (stop() itself has
  // set 70; the run changes only a running state). With no wait the event is still looked
  // at: a stop made before the run began starts nothing either.
  if (waitForStopEvent(preLaunchWaitMs_)) {
    setStateIfRunning(HRTMP_STATE_STOPPED);
    sendStopAndWait();
    return 0;
  }

  const std::wstring exePath = findDownloaderExe(qvl::sys::GetLibraryModule());
  const DWORD launched =
      launchDownloader(process_, exePath, id_, url_.get(), title_.get(), output_.get(), format_.get());
  if (launched != 0) {
    state_.set(HRTMP_STATE_FAILED);
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to run downloader exe. Error: " << launched;
    return kRunLaunchFailed;
  }
  processId_ = ::GetProcessId(process_.get());
  // Only now can the callback pipe tell the downloader from a program that connected first.
  if (processId_ != 0) callbackPipe_.AcceptClient(processId_);

  // The downloader needs a moment to create its command pipe. An early completion or error
  // it reported meanwhile must survive a stop seen here, so the stop changes only 30.
  DWORD status = 0;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (waitForStopEvent(kConnectWaitMs)) {
      setStateIfRunning(HRTMP_STATE_STOPPED);
      sendStopAndWait();
      break;
    }
    status = connectCommandPipe();
    if (status == 0) break;
    LOG_WARNING(kTag) << L"ID-" << id_ << L". Failed to create 'cmd' pipe. Error: " << status;
  }
  if (isStopRequested()) return 0;
  if (!commandPipe_->isConnected()) {
    state_.set(HRTMP_STATE_FAILED);
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to create 'cmd' pipe. Error: " << status;
    return kRunCommandPipeFailed;
  }
  return 0;
}

DWORD CDownloadItem::waitForStopOrDownloaderEnd(HANDLE stopEvent, HANDLE process) const {
  // When both are signalled the stop event wins: it comes first in the list.
  const HANDLE handles[2] = {stopEvent, process};
  return ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
}

void CDownloadItem::waitForEnd() {
  DWORD waited = waitForStopOrDownloaderEnd(stopEvent_.get(), process_.get());
  // Ended on the host's "/stop" while stop() is still in its exchange: it raises the stop
  // signal once the exchange returns, which is bounded by the client's time-out.
  if (waited == WAIT_OBJECT_0 + 1 && hostStopping_.get() && waitForStopEvent(INFINITE)) waited = WAIT_OBJECT_0;
  if (waited == WAIT_OBJECT_0) {
    setStateIfRunning(HRTMP_STATE_STOPPED);
    sendStopAndWait();
  } else if (waited == WAIT_OBJECT_0 + 1) {
    // The downloader ended without a stop signal; a completion it reported stands.
    if (state_.get() == HRTMP_STATE_COMPLETED) return;
    setStateIfRunning(HRTMP_STATE_FAILED);
    error_.update([](hrtmp::SError& error) {
      if (isEmpty(error)) error = hrtmp::SError{HRTMP_E_DOWNLOADER_EXITED, 0};
    });
  } else {
    // A failed wait: the download's end is unknown, but the host still hears of one.
    const DWORD error = ::GetLastError();
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to wait for the downloader. Error: " << error;
    setStateIfRunning(HRTMP_STATE_FAILED);
  }
}

void CDownloadItem::notifyRunEnd() {
  if (downloadCallback_ == nullptr) return;
  switch (state_.get()) {
    case HRTMP_STATE_COMPLETED:
      downloadCallback_->onDownloadCompleted(id_);
      break;
    case HRTMP_STATE_STOPPED:
      downloadCallback_->onDownloadStopped(id_);
      break;
    case HRTMP_STATE_FAILED: {
      hrtmp::SError error = error_.get();
      if (isEmpty(error)) error = hrtmp::SError{HRTMP_E_UNSPECIFIED, 0};
      downloadCallback_->onDownloadFailed(id_, static_cast<uint32_t>(error.error1),
                                          static_cast<uint32_t>(error.error2));
      break;
    }
    default:
      break;
  }
}

DWORD CDownloadItem::connectCommandPipe() {
  if (processId_ == 0) {
    processId_ = ::GetProcessId(process_.get());
    if (processId_ != 0) callbackPipe_.AcceptClient(processId_);
  }
  return commandPipe_->Connect(commandPipeName_, processId_);
}

void CDownloadItem::sendStopAndWait() {
  uint16_t replyType = 0;
  std::wstring replyText;
  commandPipe_->Transact(qvl::ipc::CMD_TYPE_STOP, kStopCommand, replyType, replyText);
  // The pause lets the downloader end by itself, so it is over as soon as the process has
  // ended (usually at once after a completion report), and there is nothing to wait for
  // when no downloader was started.
  if (!process_) return;
  const ULONGLONG deadline = ::GetTickCount64() + stopPauseMs_;
  const auto remainingMs = [deadline] {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
  };
  // A stop in the downloader's first moments finds no command pipe yet: it gets "/stop" as
  // soon as the pipe appears, instead of being cut off when the pause is over.
  while (!commandPipe_->isConnected()) {
    const DWORD wait = std::min(kStopConnectRetryMs, remainingMs());
    if (wait == 0 || ::WaitForSingleObject(process_.get(), wait) != WAIT_TIMEOUT) return;
    if (connectCommandPipe() == 0) {
      commandPipe_->Transact(qvl::ipc::CMD_TYPE_STOP, kStopCommand, replyType, replyText);
      break;
    }
  }
  ::WaitForSingleObject(process_.get(), remainingMs());
}

uint32_t CDownloadItem::stop() {
  if (isStopRequested()) return 0;
  // A downloader ends as soon as it has answered "/stop", so its process end or its broken
  // callback pipe may be seen before this exchange returns; hostStopping_ tells the run and
  // the failure handling that this end is the stop's doing.
  hostStopping_.set(true);
  uint16_t replyType = 0;
  std::wstring replyText;
  const DWORD status = commandPipe_->Transact(qvl::ipc::CMD_TYPE_STOP, kStopCommand, replyType, replyText);
  // A completion or failure that the downloader reported during the exchange stands: the
  // stop ends only a download that has not ended by itself.
  state_.update([](int& current) {
    if (current == HRTMP_STATE_COMPLETED || current == HRTMP_STATE_FAILED) return;
    current = HRTMP_STATE_STOPPED;
  });
  raiseStopSignal();
  return status == 0 ? 0 : HRTMP_E_STOP_NOT_DELIVERED;
}

uint32_t CDownloadItem::sendCustomCommand(const wchar_t* command) {
  if (command == nullptr) return 0;
  uint16_t replyType = 0;
  std::wstring replyText;
  const DWORD status = commandPipe_->Transact(qvl::ipc::CMD_TYPE_CUSTOM, command, replyType, replyText);
  if (status != 0) {
    LOG_ERROR(kTag) << L"ID-" << id_ << L". Failed to send custom cmd. Error: " << status;
  }
  return 0;
}

// ---- the downloader's requests (server thread) -----------------------------------------

bool CDownloadItem::onPipeRequest(uint32_t /*connection*/, uint16_t type, const std::wstring& request,
                                  uint16_t& replyType, std::wstring& replyText) {
  if (isStopRequested()) return false;
  // The text counts up to its first zero unit, as the downloader's C string would.
  const std::wstring text(request.c_str());
  LOG_TRACE(kTag) << L"ID-" << id_ << L". Pipe request. Type: " << type << L". Request: "
                  << qvl::engine::MaskRequestForLog(text);

  switch (type) {
    case qvl::ipc::REQ_TYPE_ERROR:
      handleError(text);
      break;
    case qvl::ipc::REQ_TYPE_PROGRESS:
      handleProgress(text);
      break;
    case qvl::ipc::REQ_TYPE_STOPPED:
      setStateIfRunning(HRTMP_STATE_STOPPED);
      raiseStopSignal();
      break;
    case qvl::ipc::REQ_TYPE_COMPLETED:
      state_.set(HRTMP_STATE_COMPLETED);
      raiseStopSignal();
      break;
    case qvl::ipc::REQ_TYPE_PARAM:
      handleParam(text);
      break;
    case qvl::ipc::REQ_TYPE_SEND_RTMP:
      replyText = relaySendRtmp(id_, sendRtmpCallback_, text, rtmpResponse_.data(),
                                static_cast<uint32_t>(rtmpResponse_.size()));
      break;
    default:
      break;  // 22, 23, 24 and unknown types are answered and change nothing
  }
  replyType = type;
  if (replyText.empty()) replyText = L"ok";
  return true;
}

void CDownloadItem::handleError(const std::wstring& request) {
  setStateIfRunning(HRTMP_STATE_FAILED);
  const qvl::ipc::CRequestArgs args(request);
  // Both are unsigned 32-bit on the wire and toward the host (a certificate status such as
  // 0x800B0109 is above INT32_MAX); SError keeps their bits.
  setError(
      hrtmp::SError{static_cast<int32_t>(args.getUint32(L"error1")), static_cast<int32_t>(args.getUint32(L"error2"))});
  raiseStopSignal();
}

void CDownloadItem::handleProgress(const std::wstring& request) {
  const qvl::ipc::CRequestArgs args(request);
  const auto bytes = static_cast<uint64_t>(args.getInt64(L"downloadedbytes"));
  const float progress = args.getFloat(L"progress");
  const float elapsedTime = args.getFloat(L"time");
  const float speed = args.getFloat(L"speed");
  setDownloadedBytes(bytes);
  progress_.set(progress);
  elapsedTime_.set(elapsedTime);
  speed_.set(speed);
  if (downloadCallback_ != nullptr) downloadCallback_->onDownloadProgress(id_, bytes, progress, elapsedTime, speed);
}

void CDownloadItem::handleParam(const std::wstring& request) {
  const qvl::ipc::CRequestArgs args(request);
  const int32_t param = args.getInt(L"param");
  if (param == HRTMP_PARAM_OUTPUT) {
    const std::wstring output = args.getText(L"output");
    setOutput(output);
    LOG_TRACE(kTag) << L"ID-" << id_ << L". Output has been changed: '" << output << L"'.";
  }
  if (downloadCallback_ != nullptr) downloadCallback_->onDownloadParamChanged(id_, static_cast<uint32_t>(param));
}

// ---- pipe failures (server thread) -----------------------------------------------------

void CDownloadItem::failPipe(int32_t code, const wchar_t* message, DWORD error) {
  // A pipe that breaks while the host's stop is under way is the downloader ending on it.
  if (isStopRequested() || hostStopping_.get()) return;
  LOG_ERROR(kTag) << L"ID-" << id_ << message << error;
  setError(hrtmp::SError{code, static_cast<int32_t>(error)});
  state_.set(HRTMP_STATE_FAILED);
  raiseStopSignal();
}

void CDownloadItem::onPipeConnectFailed(uint32_t /*connection*/, DWORD error) {
  failPipe(HRTMP_E_PIPE_CONNECT, L". Failed to connect with pipe. Error: ", error);
}

void CDownloadItem::onPipeReadFailed(uint32_t /*connection*/, DWORD error) {
  failPipe(HRTMP_E_PIPE_READ, L". Failed to read from pipe. Error: ", error);
}

void CDownloadItem::onPipeWriteFailed(uint32_t /*connection*/, DWORD error) {
  failPipe(HRTMP_E_PIPE_WRITE, L". Failed to write into pipe. Error: ", error);
}

void CDownloadItem::onPipeClientRejected(uint32_t /*connection*/, DWORD processId) {
  LOG_ERROR(kTag) << L"ID-" << id_ << L". Rejected a 'callbacks' pipe client that is not the downloader. Process: "
                  << processId;
}

}  // namespace qvl::item
