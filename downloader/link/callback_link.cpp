#include "link/callback_link.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"

namespace zarn {

CCallbackLink::CCallbackLink()
    : event_(qvl::sys::CreateManualEvent(false)),
      sendBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]),
      receiveBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]) {}

DWORD CCallbackLink::Connect(const std::wstring& name, uint32_t timeoutMs) {
  const std::wstring path = qvl::ipc::LocalPipePath(name);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    pipe_.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe_) break;
    const DWORD error = ::GetLastError();
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return error;
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
    } else if (error == ERROR_FILE_NOT_FOUND) {
      ::Sleep(kRetryPauseMs);  // the server's first instance is not there yet
    } else {
      return error;
    }
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr);
  return 0;
}

DWORD CCallbackLink::Complete(BOOL started, ULONGLONG& deadline, DWORD& transferred) {
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return error;
  }
  ULONGLONG now = ::GetTickCount64();
  DWORD woke = WAIT_TIMEOUT;
  if (stopEvent_ != nullptr && now < deadline) {
    HANDLE events[2] = {event_.get(), stopEvent_};
    woke = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(deadline - now));
    if (woke == WAIT_OBJECT_0 + 1) {
      now = ::GetTickCount64();
      if (deadline > now + kStoppingWaitMs) deadline = now + kStoppingWaitMs;
    }
  }
  if (woke != WAIT_OBJECT_0) {
    now = ::GetTickCount64();
    const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    woke = ::WaitForSingleObject(event_.get(), wait);
  }
  if (woke != WAIT_OBJECT_0) {
    ::CancelIo(pipe_.get());
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &transferred, TRUE);  // the buffer is ours again
    return WAIT_TIMEOUT;
  }
  if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &transferred, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_MORE_DATA) return error;  // an oversized answer still answers
  }
  return 0;
}

DWORD CCallbackLink::Request(uint16_t type, const std::wstring& text, uint32_t timeoutMs, std::wstring* answer) {
  if (!pipe_ || !event_) return ERROR_INVALID_HANDLE;
  const size_t size = qvl::ipc::EncodeFrame(type, text, sendBuffer_.get());
  if (size == 0) return ERROR_BUFFER_OVERFLOW;
  ULONGLONG deadline = ::GetTickCount64() + timeoutMs;

  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  DWORD transferred = 0;
  DWORD status = Complete(::WriteFile(pipe_.get(), sendBuffer_.get(), static_cast<DWORD>(size), nullptr, &overlapped_),
                          deadline, transferred);
  if (status != 0) return status;

  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  status = Complete(::ReadFile(pipe_.get(), receiveBuffer_.get(), static_cast<DWORD>(qvl::ipc::kFrameBufferSize),
                               nullptr, &overlapped_),
                    deadline, transferred);
  if (status != 0) return status;
  if (answer != nullptr) {
    answer->clear();
    if (transferred >= qvl::ipc::kFrameHeaderSize) {
      const size_t length = qvl::ipc::GetU16LE(receiveBuffer_.get() + 2);
      const size_t present = transferred - qvl::ipc::kFrameHeaderSize;
      *answer = qvl::ipc::DecodeFrameText(receiveBuffer_.get() + qvl::ipc::kFrameHeaderSize,
                                          length < present ? length : present);
    }
  }
  return 0;
}

}  // namespace zarn
