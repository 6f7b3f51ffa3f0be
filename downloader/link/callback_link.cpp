/*
 * Opens the client end of a message pipe and runs one request and its answer over it. Connect has
 * to succeed first, since Request refuses to run without an open pipe. Request encodes a frame and
 * hands first the write, then the read, to Complete, which turns I/O outcomes into Win32 codes.
 * Both steps share one deadline, so a slow write leaves less time for the answer.
 */
#include "link/callback_link.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"

namespace zarn {

using qvl::ipc::EIoOutcome;
using qvl::ipc::SDeadline;
using qvl::ipc::SIoStatus;

CCallbackLink::CCallbackLink()
    : sendBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]), receiveBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]) {}

DWORD CCallbackLink::Connect(const std::wstring& name, uint32_t timeoutMs, DWORD hostProcessId) {
  const std::wstring path = qvl::ipc::LocalPipePath(name);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  bool otherServer = false;  // an instance of another process was met and closed
  for (;;) {
    qvl::sys::UniqueHandle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              qvl::ipc::kClientOpenFlags, nullptr));
    DWORD error = pipe ? 0 : ::GetLastError();
    // The name can be guessed; only the host's own instance hears our reports.
    if (pipe && qvl::ipc::PipeServerProcessId(pipe.get()) == hostProcessId) {
      // A client handle starts in byte read mode, where one read could return part of a frame or
      // the bytes of two.
      DWORD mode = PIPE_READMODE_MESSAGE;
      ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
      pipe_.reset(std::move(pipe));
      return 0;
    }
    // Remembered across tries, so a time-out still reports access denied when the last try found
    // the pipe busy or gone.
    if (pipe) otherServer = true;
    if (pipe) error = ERROR_ACCESS_DENIED;
    pipe.reset();

    const ULONGLONG now = ::GetTickCount64();
    // Checked before waiting, so deadline - now is above 0; WaitNamedPipeW takes 0 as the server's
    // default time-out. Even a timeoutMs of 0 gets one try.
    if (now >= deadline) return otherServer ? ERROR_ACCESS_DENIED : error;
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
      ::Sleep(kRetryPauseMs);  // the server's first instance is not there yet, or not the host's
    } else {
      return error;
    }
  }
}

template <typename Operation>
DWORD CCallbackLink::Complete(Operation operation, ULONGLONG& deadline, DWORD& transferred) {
  SIoStatus status = operation(SDeadline::At(deadline), stopEvent_);
  if (status.outcome == EIoOutcome::kStopped) {
    // After a stop the library may not answer: give it a short while more, then go.
    const ULONGLONG stopping = ::GetTickCount64() + kStoppingWaitMs;
    // Only ever shortened: 5000 ms left becomes 100, 30 ms left stays 30. The caller's deadline
    // changes too, so a stop during the write also limits the read.
    if (deadline > stopping) deadline = stopping;
    // No stop event this time: it is still signalled and would end the second run at once.
    status = operation(SDeadline::At(deadline), nullptr);
  }
  transferred = status.bytes;
  if (status.outcome == EIoOutcome::kTimedOut) return WAIT_TIMEOUT;
  if (status.outcome == EIoOutcome::kFailed) return status.error;
  return 0;  // done; an oversized answer still answers
}

DWORD CCallbackLink::Request(uint16_t type, const std::wstring& text, uint32_t timeoutMs, std::wstring* answer) {
  if (!pipe_.valid() || !pipe_.ready()) return ERROR_INVALID_HANDLE;
  const size_t size = qvl::ipc::EncodeFrame(type, text, sendBuffer_.get());
  if (size == 0) return ERROR_BUFFER_OVERFLOW;
  ULONGLONG deadline = ::GetTickCount64() + timeoutMs;

  DWORD transferred = 0;
  DWORD status =
      Complete([&](SDeadline until,
                   HANDLE stop) { return pipe_.Write(sendBuffer_.get(), static_cast<DWORD>(size), until, stop); },
               deadline, transferred);
  if (status != 0) return status;

  status = Complete(
      [&](SDeadline until, HANDLE stop) {
        return pipe_.Read(receiveBuffer_.get(), static_cast<DWORD>(qvl::ipc::kFrameBufferSize), until, stop);
      },
      deadline, transferred);
  if (status != 0) return status;
  if (answer != nullptr) {
    answer->clear();
    // An answer shorter than a header leaves the text empty and still counts as success. Otherwise
    // the smaller of the announced and received lengths is decoded, so stale buffer bytes are
    // never read as text.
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
