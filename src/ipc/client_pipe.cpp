#include "ipc/client_pipe.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"

namespace qvl::ipc {
namespace {

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

// Waits for a free instance at path and opens it for message-mode, overlapped exchanges.
DWORD OpenPipe(const std::wstring& path, qvl::sys::UniqueHandle& pipe) {
  if (!::WaitNamedPipeW(path.c_str(), kConnectWaitMs)) return LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
  pipe.reset(handle);
  // One read then returns one whole answer message. A pipe that refuses the mode still
  // works for well-formed answers, so the result is not checked.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  return 0;
}

DWORD RemainingMs(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

bool IsNetworkPathError(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_NOT_SUPPORTED || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME;
}

CClientPipe::CClientPipe()
    : ioEvent_(qvl::sys::CreateManualEvent(false)),
      sendBuffer_(new uint8_t[kFrameBufferSize]),
      receiveBuffer_(new uint8_t[kFrameBufferSize]) {}

CClientPipe::~CClientPipe() = default;

bool CClientPipe::isConnected() const { return connected_.load(); }

DWORD CClientPipe::Connect(const std::wstring& name) {
  // Only this (the run) thread stores the handle, so the flag cannot change under us.
  if (isConnected()) return 0;
  if (!ioEvent_) return ERROR_INVALID_HANDLE;

  qvl::sys::UniqueHandle pipe;
  DWORD error = OpenPipe(ComputerPipePath(name), pipe);
  // The computer-name form goes through the network redirector even for a local pipe;
  // where that is missing, the same pipe is still reachable under the local form.
  if (IsNetworkPathError(error)) error = OpenPipe(LocalPipePath(name), pipe);
  if (error != 0) return error;

  auto guard = lock_.Guard();
  owedAnswers_ = 0;
  pipe_ = std::move(pipe);
  connected_.store(true);
  return 0;
}

DWORD CClientPipe::Transact(uint16_t type, const std::wstring& text, uint16_t& replyType, std::wstring& replyText) {
  auto guard = lock_.Guard();
  if (!pipe_) return kClientNotConnected;
  const size_t size = EncodeFrame(type, text, sendBuffer_.get());
  if (size == 0) return kClientTextTooLong;

  const ULONGLONG deadline = ::GetTickCount64() + kTransactTimeoutMs;
  const IoOutcome written = writeLocked(static_cast<DWORD>(size), deadline);
  if (written.error != 0) return written.error;

  for (;;) {
    IoOutcome answer = readMessageLocked(deadline);
    if (answer.error == WAIT_TIMEOUT) {
      ++owedAnswers_;  // the downloader will still answer this command
      return WAIT_TIMEOUT;
    }
    if (answer.error != 0 && answer.error != ERROR_MORE_DATA) return answer.error;
    if (owedAnswers_ > 0) {
      --owedAnswers_;  // the late answer of an earlier, timed-out exchange
      continue;
    }
    if (answer.error == ERROR_MORE_DATA) return ERROR_MORE_DATA;
    return parseAnswerLocked(answer.bytes, replyType, replyText);
  }
}

CClientPipe::IoOutcome CClientPipe::writeLocked(DWORD size, ULONGLONG deadline) {
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = ioEvent_.get();
  const BOOL started = ::WriteFile(pipe_.get(), sendBuffer_.get(), size, nullptr, &overlapped_);
  return finishLocked(started, deadline);
}

// One whole message into the receive buffer. A message longer than the buffer is dropped to
// its end, so that its rest cannot be taken for the next answer; the outcome is then
// ERROR_MORE_DATA.
CClientPipe::IoOutcome CClientPipe::readMessageLocked(ULONGLONG deadline) {
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = ioEvent_.get();
  const BOOL started =
      ::ReadFile(pipe_.get(), receiveBuffer_.get(), static_cast<DWORD>(kFrameBufferSize), nullptr, &overlapped_);
  IoOutcome outcome = finishLocked(started, deadline);
  if (outcome.error != ERROR_MORE_DATA) return outcome;
  const IoOutcome rest = dropRestOfMessageLocked(deadline);
  if (rest.error != 0) outcome.error = rest.error;
  return outcome;
}

CClientPipe::IoOutcome CClientPipe::dropRestOfMessageLocked(ULONGLONG deadline) {
  IoOutcome outcome;
  outcome.error = ERROR_MORE_DATA;
  while (outcome.error == ERROR_MORE_DATA) {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = ioEvent_.get();
    const BOOL started =
        ::ReadFile(pipe_.get(), receiveBuffer_.get(), static_cast<DWORD>(kFrameBufferSize), nullptr, &overlapped_);
    outcome = finishLocked(started, deadline);
  }
  return outcome;
}

// Waits for the operation just begun on overlapped_ until the deadline. On time-out the
// operation is cancelled and its completion awaited, so the buffers are free again when
// this returns; an operation that completed in the meantime keeps its own result.
CClientPipe::IoOutcome CClientPipe::finishLocked(BOOL started, ULONGLONG deadline) {
  IoOutcome outcome;
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
      outcome.error = error;
      return outcome;
    }
  }
  bool cancelled = false;
  if (::WaitForSingleObject(ioEvent_.get(), RemainingMs(deadline)) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe_.get(), &overlapped_);
    cancelled = true;
  }
  if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &outcome.bytes, TRUE)) {
    outcome.error = ::GetLastError();
    if (cancelled && outcome.error == ERROR_OPERATION_ABORTED) outcome.error = WAIT_TIMEOUT;
  }
  return outcome;
}

DWORD CClientPipe::parseAnswerLocked(DWORD received, uint16_t& replyType, std::wstring& replyText) const {
  replyText.clear();
  if (received == 0) return 0;
  if (received < kFrameHeaderSize) return kClientBadAnswer;
  const uint16_t type = GetU16LE(receiveBuffer_.get());
  const uint16_t length = GetU16LE(receiveBuffer_.get() + 2);
  if (received != kFrameHeaderSize + length) return kClientBadAnswer;
  replyType = type;
  replyText = DecodeFrameText(receiveBuffer_.get() + kFrameHeaderSize, length);
  return 0;
}

}  // namespace qvl::ipc
