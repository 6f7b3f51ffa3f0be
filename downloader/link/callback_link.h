// The downloader's end of the library's callback pipe: one request at a time, each
// written as one frame and followed by a bounded wait for the answer frame.
//
//   downloader                               library
//   [type 26] "/downloadedbytes N /progress P /time T /speed S" ->
//                                   <- [type 26] "ok"
//   ... exactly one of 28, 27 or 25 "/error1 N /error2 M" at the end
//
// Every wait ends at its time-out (shortened once a stop is raised); an unanswered request
// is cancelled (COverlappedPipe). The pipe is opened with identification-only security for
// the server and used only when its server is the host process named on the command line.
// Used by the download thread only.
#pragma once

#include "ipc/overlapped_pipe.h"
#include "sys/quote_argument.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

class CCallbackLink {
 public:
  CCallbackLink();

  // Opens \\.\pipe\<name>, waiting up to timeoutMs for the pipe to exist and have a free
  // instance of the process hostProcessId; an instance of any other process is closed unused
  // and the wait goes on. Returns 0 or a Win32 error (ERROR_ACCESS_DENIED when only other
  // processes served the name).
  DWORD Connect(const std::wstring& name, uint32_t timeoutMs, DWORD hostProcessId);
  // Sends one request and waits up to timeoutMs (in all) for its answer. Returns 0, WAIT_TIMEOUT
  // or the Win32 error of the pipe; answer receives the answer's text.
  DWORD Request(uint16_t type, const std::wstring& text, uint32_t timeoutMs, std::wstring* answer = nullptr);
  bool connected() const { return pipe_.valid(); }
  // Once this event is signalled, a wait for an answer lasts at most kStoppingWaitMs more:
  // after a stop the library may not answer, and the process must end soon.
  void setStopEvent(HANDLE stopEvent) { stopEvent_ = stopEvent; }
  static constexpr uint32_t kStoppingWaitMs = 100;
  static constexpr uint32_t kRetryPauseMs = 50;

 private:
  // Runs one operation (a call of the pipe with a deadline and a stop event) until deadline;
  // a stop cuts the deadline down to kStoppingWaitMs from then. 0, WAIT_TIMEOUT or an error.
  template <typename Operation>
  DWORD Complete(Operation operation, ULONGLONG& deadline, DWORD& transferred);

  qvl::ipc::COverlappedPipe pipe_;
  std::unique_ptr<uint8_t[]> sendBuffer_;
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  HANDLE stopEvent_ = nullptr;  // not owned
};

// Request values are quoted the way the library splits them.
using qvl::sys::QuoteArgument;

}  // namespace zarn
