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

// ReadFile and GetOverlappedResult report these while data is still arriving or when a
// message is longer than the read; neither is a failure of the read itself.
bool IsReadProgress(DWORD error) { return error == ERROR_IO_PENDING || error == ERROR_MORE_DATA; }

}  // namespace

CServerPipe::CServerPipe()
    : stopEvent_(qvl::sys::CreateManualEvent(false)),
      ioEvent_(qvl::sys::CreateManualEvent(false)),
      eventError_(stopEvent_ && ioEvent_ ? 0 : LastErrorOr(ERROR_INVALID_HANDLE)),
      writeBuffer_(new uint8_t[kFrameBufferSize]),
      readBuffer_(new uint8_t[kFrameBufferSize]) {
  {
    auto guard = lock_.Guard();
    stop_ = false;
  }
  // A failed reset leaves nothing to repair: both events were just created unsignalled.
  if (stopEvent_) ::ResetEvent(stopEvent_.get());
  if (ioEvent_) ::ResetEvent(ioEvent_.get());
  thread_.setFunction(this);
}

CServerPipe::~CServerPipe() { Stop(); }

DWORD CServerPipe::Create(const std::wstring& name, IServerPipeCallback* callback) {
  if (pipe_) return 0;
  if (eventError_ != 0) return eventError_;

  qvl::sys::CUserOnlySecurity security;
  if (!security.valid()) return security.error() != 0 ? security.error() : ERROR_INVALID_SECURITY_DESCR;
  const HANDLE pipe = ::CreateNamedPipeW(LocalPipePath(name).c_str(), kServerPipeOpenMode, kServerPipeMode, 1,
                                         kFrameBufferSize, kFrameBufferSize, kServerPipeTimeoutMs,
                                         security.attributes());
  if (pipe == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_HANDLE);
  pipe_.reset(pipe);

  // Everything the thread reads is set before it starts.
  connection_ = 1;
  callback_ = callback;
  {
    auto guard = lock_.Guard();
    stop_ = false;
  }
  ::ResetEvent(stopEvent_.get());
  ::ResetEvent(ioEvent_.get());
  beginIo();
  ioPending_ = false;

  const DWORD started = thread_.Start();
  if (started != qvl::sys::kThreadStarted) {
    pipe_.reset();
    return started;
  }
  return 0;
}

void CServerPipe::Stop() {
  if (!pipe_) return;
  {
    auto guard = lock_.Guard();
    stop_ = true;
  }
  ::SetEvent(stopEvent_.get());
  // The thread cancels and completes its own pending operation before it finishes, so once
  // finishedEvent is set nothing refers to the overlapped record or the buffers any more.
  thread_.waitFinished();
  pipe_.reset();
}

bool CServerPipe::stopRequested() {
  auto guard = lock_.Guard();
  return stop_;
}

void CServerPipe::beginIo() {
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = ioEvent_.get();
}

bool CServerPipe::waitIoOrStop() {
  const HANDLE waitList[2] = {stopEvent_.get(), ioEvent_.get()};
  return ::WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0;
}

void CServerPipe::Run(int /*argument*/) {
  beginIo();
  if (!::ConnectNamedPipe(pipe_.get(), &overlapped_)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      ioPending_ = true;
      // Only the I/O event means connected; the stop event or a failed wait ends the run.
      const HANDLE waitList[2] = {stopEvent_.get(), ioEvent_.get()};
      if (::WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        finishPendingIo();
        ::DisconnectNamedPipe(pipe_.get());
        return;
      }
      ioPending_ = false;
    } else if (error != ERROR_PIPE_CONNECTED) {
      if (callback_ != nullptr) callback_->onPipeConnectFailed(connection_, error);
      return;
    }
  }

  serveConnection();
  finishPendingIo();
  ::DisconnectNamedPipe(pipe_.get());
}

void CServerPipe::serveConnection() {
  while (!stopRequested()) {
    DWORD bytesRead = 0;
    DWORD error = 0;
    IoResult result = readInto(kFrameHeaderSize, bytesRead, error);
    if (result == IoResult::kStopped) return;
    if (result == IoResult::kFailed) return reportReadFailure(error);
    if (bytesRead < kFrameHeaderSize) return reportReadFailure(ERROR_INVALID_DATA);

    const uint16_t type = GetU16LE(readBuffer_.get());
    const uint16_t length = GetU16LE(readBuffer_.get() + 2);
    if (length != 0) {
      result = readInto(length, bytesRead, error);
      if (result == IoResult::kStopped) return;
      if (result == IoResult::kFailed) return reportReadFailure(error);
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

CServerPipe::IoResult CServerPipe::readInto(DWORD count, DWORD& bytesRead, DWORD& error) {
  bytesRead = 0;
  beginIo();
  if (::ReadFile(pipe_.get(), readBuffer_.get(), count, nullptr, &overlapped_)) {
    // Completed at once: the record is free again, and the stop flag (set before the
    // stop event) answers what the wait would, without a trip into the kernel.
    if (stopRequested()) return IoResult::kStopped;
    if (::GetOverlappedResult(pipe_.get(), &overlapped_, &bytesRead, FALSE)) return IoResult::kDone;
    error = ::GetLastError();
    return IsReadProgress(error) ? IoResult::kDone : IoResult::kFailed;
  }
  error = ::GetLastError();
  if (!IsReadProgress(error)) return IoResult::kFailed;
  ioPending_ = true;
  return waitForIo(bytesRead, error);
}

CServerPipe::IoResult CServerPipe::waitForIo(DWORD& bytesRead, DWORD& error) {
  if (!waitIoOrStop()) return IoResult::kStopped;
  if (::GetOverlappedResult(pipe_.get(), &overlapped_, &bytesRead, FALSE)) {
    ioPending_ = false;
    return IoResult::kDone;
  }
  error = ::GetLastError();
  // Only a read that is really still under way keeps the record busy.
  if (error != ERROR_IO_INCOMPLETE) ioPending_ = false;
  return IsReadProgress(error) ? IoResult::kDone : IoResult::kFailed;
}

void CServerPipe::answer(uint16_t type, const std::wstring& text) {
  const size_t size = EncodeFrame(type, text, writeBuffer_.get());
  if (size == 0) return;  // does not fit a frame: the request stays unanswered

  // The answer is written before the next request is read. Only a stop cuts the write short:
  // a client that never reads its answers fills the pipe's buffer, and Stop must not wait
  // for it for ever.
  beginIo();
  DWORD error = 0;
  if (!::WriteFile(pipe_.get(), writeBuffer_.get(), static_cast<DWORD>(size), nullptr, &overlapped_)) {
    error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      ioPending_ = true;
      if (!waitIoOrStop()) return finishPendingIo();
      DWORD written = 0;
      error = ::GetOverlappedResult(pipe_.get(), &overlapped_, &written, TRUE) ? 0 : ::GetLastError();
      ioPending_ = false;
    }
  }
  if (error != 0 && callback_ != nullptr && !stopRequested()) callback_->onPipeWriteFailed(connection_, error);
}

void CServerPipe::reportReadFailure(DWORD error) {
  if (callback_ != nullptr && !stopRequested()) callback_->onPipeReadFailed(connection_, error);
}

void CServerPipe::finishPendingIo() {
  if (!ioPending_) return;
  // ERROR_NOT_FOUND from the cancel only means the operation has already ended; either
  // way the wait below returns once the system no longer uses the record.
  ::CancelIoEx(pipe_.get(), &overlapped_);
  DWORD ignored = 0;
  ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
  ioPending_ = false;
}

}  // namespace qvl::ipc
