#include "ipc/client_pipe.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"

namespace qvl::ipc {
namespace {

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

// Opens a free instance at path for message-mode, overlapped exchanges.
DWORD OpenPipe(const std::wstring& path, qvl::sys::UniqueHandle& pipe) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | kClientOpenFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
  pipe.reset(handle);
  // One read then returns one whole answer message. A pipe that refuses the mode still
  // works for well-formed answers, so the result is not checked.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  return 0;
}

}  // namespace

bool IsNetworkPathError(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_NOT_SUPPORTED || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME;
}

CClientPipe::CClientPipe()
    : sendBuffer_(new uint8_t[kFrameBufferSize]), receiveBuffer_(new uint8_t[kFrameBufferSize]) {}

CClientPipe::~CClientPipe() = default;

bool CClientPipe::isConnected() const { return connected_.load(); }

DWORD CClientPipe::Connect(const std::wstring& name, DWORD serverProcessId) {
  // Only this (the run) thread stores the handle, so the flag cannot change under us.
  if (isConnected()) return 0;
  if (!pipe_.ready()) return ERROR_INVALID_HANDLE;

  DWORD error = openAndStore(ComputerPipePath(name), serverProcessId);
  // The computer-name form goes through the network redirector even for a local pipe;
  // where that is missing, the same pipe is still reachable under the local form.
  if (IsNetworkPathError(error)) error = openAndStore(LocalPipePath(name), serverProcessId);
  return error;
}

DWORD CClientPipe::openAndStore(const std::wstring& path, DWORD serverProcessId) {
  if (!::WaitNamedPipeW(path.c_str(), kConnectWaitMs)) return LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
  // From the open to the store the lock is held: the downloader sees the connection as soon
  // as the pipe is open, and an exchange it prompts (a stop) then waits for the store
  // instead of finding the client not connected.
  auto guard = lock_.Guard();
  qvl::sys::UniqueHandle pipe;
  const DWORD error = OpenPipe(path, pipe);
  if (error != 0) return error;
  // The name can be guessed: whoever created it first is not trusted with a command.
  if (PipeServerProcessId(pipe.get()) != serverProcessId) return kClientWrongServer;
  owedAnswers_ = 0;
  pipe_.reset(std::move(pipe));
  connected_.store(true);
  return 0;
}

DWORD CClientPipe::Transact(uint16_t type, const std::wstring& text, uint16_t& replyType, std::wstring& replyText) {
  auto guard = lock_.Guard();
  if (!pipe_.valid()) return kClientNotConnected;
  const size_t size = EncodeFrame(type, text, sendBuffer_.get());
  if (size == 0) return kClientTextTooLong;

  const SDeadline deadline = SDeadline::In(kTransactTimeoutMs);
  const SIoStatus written = pipe_.Write(sendBuffer_.get(), static_cast<DWORD>(size), deadline, nullptr);
  if (written.outcome == EIoOutcome::kTimedOut) return WAIT_TIMEOUT;
  if (!written.done()) return written.error;

  for (;;) {
    const SIoStatus answer = readMessageLocked(deadline);
    if (answer.outcome == EIoOutcome::kTimedOut) {
      ++owedAnswers_;  // the downloader will still answer this command
      return WAIT_TIMEOUT;
    }
    if (!answer.done()) return answer.error;
    if (owedAnswers_ > 0) {
      --owedAnswers_;  // the late answer of an earlier, timed-out exchange
      continue;
    }
    if (answer.messageContinues()) return ERROR_MORE_DATA;
    return parseAnswerLocked(answer.bytes, replyType, replyText);
  }
}

// One whole message into the receive buffer. A message longer than the buffer is dropped to
// its end, so that its rest cannot be taken for the next answer; the status then still says
// ERROR_MORE_DATA.
SIoStatus CClientPipe::readMessageLocked(SDeadline deadline) {
  const DWORD size = static_cast<DWORD>(kFrameBufferSize);
  const SIoStatus first = pipe_.Read(receiveBuffer_.get(), size, deadline, nullptr);
  SIoStatus rest = first;
  while (rest.messageContinues()) rest = pipe_.Read(receiveBuffer_.get(), size, deadline, nullptr);
  return rest.done() ? first : rest;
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
