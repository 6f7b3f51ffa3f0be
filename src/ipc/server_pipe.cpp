#include "ipc/server_pipe.h"

#include "ipc/pipe_names.h"
#include "sys/user_only_security.h"

namespace qvl::ipc {
namespace {

// The error of a failed creation, never 0, so that a caller can tell it from success.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

}  // namespace

CServerPipe::CServerPipe()
    : stopEvent_(qvl::sys::CreateManualEvent(false)),
      acceptedEvent_(qvl::sys::CreateManualEvent(false)),
      eventError_(stopEvent_ && acceptedEvent_ && pipe_.ready() ? 0 : LastErrorOr(ERROR_INVALID_HANDLE)),
      writeBuffer_(new uint8_t[kFrameBufferSize]),
      readBuffer_(new uint8_t[kFrameBufferSize]) {
  {
    auto guard = lock_.Guard();
    stop_ = false;
  }
  thread_.setFunction(this);
}

CServerPipe::~CServerPipe() { Stop(); }

DWORD CServerPipe::Create(const std::wstring& name, IServerPipeCallback* callback) {
  if (pipe_.valid()) return 0;
  if (eventError_ != 0) return eventError_;

  SECURITY_ATTRIBUTES* security = nullptr;
  const DWORD secured = qvl::sys::SharedUserOnlySecurity(security);
  if (secured != 0) return secured;
  qvl::sys::UniqueHandle pipe;
  const DWORD created = CreateFirstPipeInstance(LocalPipePath(name), kServerPipeOpenMode, kServerPipeMode,
                                                kFrameBufferSize, kServerPipeTimeoutMs, security, pipe);
  if (created != 0) return created;
  pipe_.reset(std::move(pipe));

  // Everything the thread reads is set before it starts.
  connection_ = 1;
  callback_ = callback;
  {
    auto guard = lock_.Guard();
    stop_ = false;
  }
  ::ResetEvent(stopEvent_.get());

  const DWORD started = thread_.Start();
  if (started != qvl::sys::kThreadStarted) {
    pipe_.reset();
    return started;
  }
  return 0;
}

void CServerPipe::AcceptClient(DWORD processId) {
  {
    auto guard = lock_.Guard();
    acceptedProcess_ = processId;
  }
  ::SetEvent(acceptedEvent_.get());
}

void CServerPipe::Stop() {
  if (!pipe_.valid()) return;
  {
    auto guard = lock_.Guard();
    stop_ = true;
  }
  ::SetEvent(stopEvent_.get());
  // Every operation of the thread has ended before finishedEvent is set, so nothing refers
  // to the overlapped record or the buffers any more.
  thread_.waitFinished();
  pipe_.reset();
}

bool CServerPipe::stopRequested() {
  auto guard = lock_.Guard();
  return stop_;
}

void CServerPipe::Run(int /*argument*/) {
  if (connectAcceptedClient()) serveConnection();
  ::DisconnectNamedPipe(pipe_.get());
}

DWORD CServerPipe::acceptedProcess() {
  const HANDLE waitList[2] = {stopEvent_.get(), acceptedEvent_.get()};
  if (::WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
  auto guard = lock_.Guard();
  return stop_ ? 0 : acceptedProcess_;
}

bool CServerPipe::connectAcceptedClient() {
  for (int rejected = 0;; ++rejected) {
    const SIoStatus connected = pipe_.Connect(SDeadline::Never(), stopEvent_.get());
    if (connected.outcome == EIoOutcome::kFailed) {
      if (callback_ != nullptr) callback_->onPipeConnectFailed(connection_, connected.error);
      return false;
    }
    if (!connected.done()) return false;  // stopped

    // The pipe's name can be guessed, so whoever connects is checked against the process we
    // launched before a single frame is read.
    const DWORD expected = acceptedProcess();
    if (expected == 0) return false;
    const DWORD client = PipeClientProcessId(pipe_.get());
    if (client == expected) return true;

    ::DisconnectNamedPipe(pipe_.get());
    if (stopRequested()) return false;
    if (callback_ != nullptr) callback_->onPipeClientRejected(connection_, client);
    if (rejected + 1 >= kMaxRejectedClients) {
      if (callback_ != nullptr) callback_->onPipeConnectFailed(connection_, ERROR_ACCESS_DENIED);
      return false;
    }
  }
}

void CServerPipe::serveConnection() {
  while (!stopRequested()) {
    DWORD bytesRead = 0;
    if (!readInto(kFrameHeaderSize, bytesRead)) return;
    if (bytesRead < kFrameHeaderSize) return reportReadFailure(ERROR_INVALID_DATA);

    const uint16_t type = GetU16LE(readBuffer_.get());
    const uint16_t length = GetU16LE(readBuffer_.get() + 2);
    if (length != 0) {
      if (!readInto(length, bytesRead)) return;
      if (bytesRead != length) return reportReadFailure(ERROR_INVALID_DATA);
    }

    if (callback_ != nullptr) {
      const std::wstring request = DecodeFrameText(readBuffer_.get(), length);
      uint16_t replyType = 0;
      std::wstring replyText;
      if (callback_->onPipeRequest(connection_, type, request, replyType, replyText)) answer(replyType, replyText);
    }
  }
}

bool CServerPipe::readInto(DWORD count, DWORD& bytesRead) {
  const SIoStatus read = pipe_.Read(readBuffer_.get(), count, SDeadline::Never(), stopEvent_.get());
  bytesRead = read.bytes;
  // A read that completed as the stop came is not acted on either.
  if (read.outcome == EIoOutcome::kStopped || stopRequested()) return false;
  if (read.done()) return true;  // ERROR_MORE_DATA: the rest of the message is read next
  reportReadFailure(read.error);
  return false;
}

void CServerPipe::answer(uint16_t type, const std::wstring& text) {
  const size_t size = EncodeFrame(type, text, writeBuffer_.get());
  if (size == 0) return;  // does not fit a frame: the request stays unanswered

  // The answer is written before the next request is read. Only a stop cuts the write short:
  // a client that never reads its answers fills the pipe's buffer, and Stop must not wait
  // for it for ever.
  const SIoStatus written =
      pipe_.Write(writeBuffer_.get(), static_cast<DWORD>(size), SDeadline::Never(), stopEvent_.get());
  if (written.outcome == EIoOutcome::kFailed && callback_ != nullptr && !stopRequested()) {
    callback_->onPipeWriteFailed(connection_, written.error);
  }
}

void CServerPipe::reportReadFailure(DWORD error) {
  if (callback_ != nullptr && !stopRequested()) callback_->onPipeReadFailed(connection_, error);
}

}  // namespace qvl::ipc
