// COverlappedPipe: one end of a named pipe driven with overlapped I/O, the one way every pipe
// of the library and the downloader connects, reads and writes.
//
//   Connect / Read / Write
//     begin the operation on the pipe's OVERLAPPED record
//     completed at once ------------------------------> kDone (bytes)
//     pending: wait for {stop event, I/O event} until the deadline
//       I/O event ------------------------------------> kDone (bytes) or kFailed (error)
//       stop event / deadline / failed wait
//         CancelIoEx, then wait for the operation to end
//         it had completed after all -----------------> kDone (bytes)
//         it had failed by itself meanwhile ----------> kFailed (its error)
//         the cancel ended it ------------------------> kStopped / kTimedOut / kFailed
//   Write: fewer bytes moved than asked --------------> kFailed (ERROR_WRITE_FAULT)
//
// Every operation has ended when its call returns, so the record and the caller's buffer are
// free again whatever the outcome. A stop event that is already signalled ends a pending
// operation at once. An operation that completed before its cancel took effect is kDone,
// whatever cut the wait short: what it moved is not lost, and a caller that must not act
// after a stop checks its own stop flag.
//
// Owner: whoever holds the pipe (one object per pipe handle). Thread: one operation at a
// time; the owner serialises calls (no lock inside).
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdint>
#include <string>

namespace qvl::ipc {

enum class EIoOutcome { kDone, kTimedOut, kStopped, kFailed };

// The status of one operation.
struct SIoStatus {
  EIoOutcome outcome = EIoOutcome::kDone;
  // kFailed: the Win32 error. kDone: 0, or ERROR_MORE_DATA when a message-mode read filled
  // the buffer and the message goes on.
  DWORD error = 0;
  DWORD bytes = 0;  // bytes moved, also when the operation was cut short

  bool done() const { return outcome == EIoOutcome::kDone; }
  bool messageContinues() const { return done() && error == ERROR_MORE_DATA; }
};

// When an operation gives up: never, or a moment on the GetTickCount64 clock.
struct SDeadline {
  static SDeadline Never() { return SDeadline{}; }
  static SDeadline In(DWORD ms) { return SDeadline{false, ::GetTickCount64() + ms}; }
  static SDeadline At(ULONGLONG tick) { return SDeadline{false, tick}; }

  // INFINITE for never; 0 once passed.
  DWORD remainingMs() const {
    if (never) return INFINITE;
    const ULONGLONG now = ::GetTickCount64();
    return now >= at ? 0 : static_cast<DWORD>(at - now);
  }

  bool never = true;
  ULONGLONG at = 0;
};

// What cut the wait for a pending operation short.
enum class ECutBy { kStop, kDeadline, kFailedWait };

// The status of an operation that was cut short and did not complete: endError is what
// GetOverlappedResult gave once the cancel had been awaited. Only an operation that the
// cancel ended (ERROR_OPERATION_ABORTED) counts as stopped or timed out; one that failed by
// itself in the meantime (the peer closed the pipe, say) keeps its own error.
SIoStatus CutShortStatus(ECutBy cause, DWORD endError, DWORD bytes, DWORD waitError);

// A write that ended done but moved fewer bytes than count failed: a frame goes whole or
// not at all, and the peer cannot read a cut one.
SIoStatus WholeWriteStatus(SIoStatus status, DWORD count);

class COverlappedPipe {
 public:
  // Makes the I/O event; ready() tells whether that worked.
  COverlappedPipe();
  COverlappedPipe(const COverlappedPipe&) = delete;
  COverlappedPipe& operator=(const COverlappedPipe&) = delete;

  bool ready() const { return event_.valid(); }
  bool valid() const { return pipe_.valid(); }
  HANDLE get() const { return pipe_.get(); }
  // Takes a handle opened or created with FILE_FLAG_OVERLAPPED; closes the one held.
  void reset(qvl::sys::UniqueHandle pipe = qvl::sys::UniqueHandle()) { pipe_ = std::move(pipe); }

  // Server end: waits for a client. A client that came before the call counts as connected.
  SIoStatus Connect(SDeadline deadline, HANDLE stopEvent);
  // One ReadFile of up to count bytes; on a message-mode handle at most one message.
  SIoStatus Read(void* buffer, DWORD count, SDeadline deadline, HANDLE stopEvent);
  SIoStatus Write(const void* buffer, DWORD count, SDeadline deadline, HANDLE stopEvent);

 private:
  OVERLAPPED* freshRecord();
  SIoStatus finish(BOOL started, SDeadline deadline, HANDLE stopEvent);
  SIoStatus result();

  qvl::sys::UniqueHandle pipe_;
  qvl::sys::UniqueHandle event_;  // the record's event
  OVERLAPPED overlapped_{};
};

// Creates the first instance of a pipe: fails with ERROR_ACCESS_DENIED when a pipe of that
// name exists already, whoever made it. Windows refuses such a name through
// FILE_FLAG_FIRST_PIPE_INSTANCE; Wine ignores that flag, so the name is also probed first
// (the downloader's check of the server's process covers the moment between the two).
// Returns 0 and the pipe, or a Win32 error.
DWORD CreateFirstPipeInstance(const std::wstring& path, DWORD openMode, DWORD pipeMode, DWORD bufferSize,
                              DWORD defaultTimeoutMs, SECURITY_ATTRIBUTES* security, qvl::sys::UniqueHandle& pipe);

// How both clients open a pipe: read and write, overlapped, and with the server allowed only
// to identify the client, never to act with its rights.
constexpr DWORD kClientOpenFlags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// The process at the other end of a connected pipe; 0 when the system cannot tell.
DWORD PipeClientProcessId(HANDLE pipe);
DWORD PipeServerProcessId(HANDLE pipe);

}  // namespace qvl::ipc
