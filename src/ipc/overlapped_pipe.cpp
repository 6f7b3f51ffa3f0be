/*
 * Runs connects, reads and writes as overlapped operations that look synchronous to the caller.
 * Each call resets the shared record, starts the operation and hands over to finish(), which takes
 * the result at once or waits for it. A wait that ends early leads to a cancel and a second wait
 * without limit, because the system may write to the record and the buffer until the operation
 * ends.
 */
#include "ipc/overlapped_pipe.h"

namespace qvl::ipc {
namespace {

// A failed status never carries error 0, which callers such as CClientPipe::Transact would pass on
// as success.
SIoStatus Failed(DWORD error) {
  SIoStatus status;
  status.outcome = EIoOutcome::kFailed;
  status.error = error != 0 ? error : ERROR_GEN_FAILURE;
  return status;
}

}  // namespace

// The end error is looked at before the cause: if the peer closes the pipe just as the deadline
// passes, the result is kFailed with ERROR_BROKEN_PIPE, not kTimedOut.
SIoStatus CutShortStatus(ECutBy cause, DWORD endError, DWORD bytes, DWORD waitError) {
  SIoStatus status;
  if (endError != ERROR_OPERATION_ABORTED) {
    status = Failed(endError);
  } else if (cause == ECutBy::kDeadline) {
    status.outcome = EIoOutcome::kTimedOut;
  } else if (cause == ECutBy::kStop) {
    status.outcome = EIoOutcome::kStopped;
  } else {
    status = Failed(waitError);
  }
  status.bytes = bytes;
  return status;
}

SIoStatus WholeWriteStatus(SIoStatus status, DWORD count) {
  if (!status.done() || status.bytes == count) return status;
  // Failed() starts a new status, so the count is carried over: 60 of 100 bytes gives
  // ERROR_WRITE_FAULT with bytes still 60.
  const DWORD bytes = status.bytes;
  status = Failed(ERROR_WRITE_FAULT);
  status.bytes = bytes;
  return status;
}

COverlappedPipe::COverlappedPipe() : event_(qvl::sys::CreateManualEvent(false)) {}

OVERLAPPED* COverlappedPipe::freshRecord() {
  // Clears the status and offsets left by the previous operation; the system resets the event
  // itself when the next one begins.
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  return &overlapped_;
}

SIoStatus COverlappedPipe::Connect(SDeadline deadline, HANDLE stopEvent) {
  if (!pipe_ || !event_) return Failed(ERROR_INVALID_HANDLE);
  if (::ConnectNamedPipe(pipe_.get(), freshRecord())) return SIoStatus{};
  if (::GetLastError() == ERROR_PIPE_CONNECTED) return SIoStatus{};  // the client came first
  // finish() reads the last error again, so no call that could change it may come in between.
  return finish(FALSE, deadline, stopEvent);
}

SIoStatus COverlappedPipe::Read(void* buffer, DWORD count, SDeadline deadline, HANDLE stopEvent) {
  if (!pipe_ || !event_) return Failed(ERROR_INVALID_HANDLE);
  // The count pointer is null because a pending read has no count yet; result() takes it from the
  // record.
  return finish(::ReadFile(pipe_.get(), buffer, count, nullptr, freshRecord()), deadline, stopEvent);
}

SIoStatus COverlappedPipe::Write(const void* buffer, DWORD count, SDeadline deadline, HANDLE stopEvent) {
  if (!pipe_ || !event_) return Failed(ERROR_INVALID_HANDLE);
  return WholeWriteStatus(finish(::WriteFile(pipe_.get(), buffer, count, nullptr, freshRecord()), deadline, stopEvent),
                          count);
}

// The outcome of an operation that has ended.
SIoStatus COverlappedPipe::result() {
  SIoStatus status;
  if (::GetOverlappedResult(pipe_.get(), &overlapped_, &status.bytes, FALSE)) return status;
  const DWORD error = ::GetLastError();
  // The buffer holds a valid first part of a longer message, so the outcome stays kDone and the
  // next Read continues it.
  if (error == ERROR_MORE_DATA) {
    status.error = error;
    return status;
  }
  const DWORD bytes = status.bytes;
  status = Failed(error);
  status.bytes = bytes;
  return status;
}

SIoStatus COverlappedPipe::finish(BOOL started, SDeadline deadline, HANDLE stopEvent) {
  if (started) return result();
  const DWORD error = ::GetLastError();
  if (error == ERROR_MORE_DATA) return result();
  if (error != ERROR_IO_PENDING) return Failed(error);

  // The stop event comes first, so that it wins when both are signalled.
  HANDLE waitList[2] = {stopEvent, event_.get()};
  // Without a stop event the list starts at the I/O event (first 1, count 1, index 0); with one,
  // the I/O event has index 1. Either way its index is count - 1.
  const DWORD first = stopEvent != nullptr ? 0 : 1;
  const DWORD count = 2 - first;
  const DWORD woke = ::WaitForMultipleObjects(count, waitList + first, FALSE, deadline.remainingMs());
  if (woke == WAIT_OBJECT_0 + count - 1) return result();
  // Saved now, since the cancel below may overwrite the last error.
  const DWORD waitError = woke == WAIT_FAILED ? ::GetLastError() : 0;

  // Cut short: the operation must have ended before the record and the buffer are free.
  // ERROR_NOT_FOUND from the cancel means it ended already; the wait returns at once then.
  ::CancelIoEx(pipe_.get(), &overlapped_);
  DWORD bytes = 0;
  const BOOL completed = ::GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, TRUE);
  const DWORD endError = completed ? 0 : ::GetLastError();
  if (completed || endError == ERROR_MORE_DATA) return result();  // it completed after all
  const ECutBy cause = woke == WAIT_TIMEOUT                            ? ECutBy::kDeadline
                       : woke == WAIT_OBJECT_0 && stopEvent != nullptr ? ECutBy::kStop
                                                                       : ECutBy::kFailedWait;
  return CutShortStatus(cause, endError, bytes, waitError);
}

DWORD CreateFirstPipeInstance(const std::wstring& path, DWORD openMode, DWORD pipeMode, DWORD bufferSize,
                              DWORD defaultTimeoutMs, SECURITY_ATTRIBUTES* security, qvl::sys::UniqueHandle& pipe) {
  // An instance that is free answers the wait, a busy one makes it time out (121): only a
  // name that does not exist fails it with ERROR_FILE_NOT_FOUND.
  if (::WaitNamedPipeW(path.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;
  pipe.reset(::CreateNamedPipeW(path.c_str(), openMode | FILE_FLAG_FIRST_PIPE_INSTANCE, pipeMode, 1, bufferSize,
                                bufferSize, defaultTimeoutMs, security));
  if (pipe) return 0;
  const DWORD error = ::GetLastError();
  return error != 0 ? error : ERROR_INVALID_HANDLE;
}

DWORD PipeClientProcessId(HANDLE pipe) {
  ULONG id = 0;
  return ::GetNamedPipeClientProcessId(pipe, &id) ? id : 0;
}

DWORD PipeServerProcessId(HANDLE pipe) {
  ULONG id = 0;
  // A failed query gives 0, which matches no nonzero expected id, so CClientPipe then reports the
  // wrong server.
  return ::GetNamedPipeServerProcessId(pipe, &id) ? id : 0;
}

}  // namespace qvl::ipc
