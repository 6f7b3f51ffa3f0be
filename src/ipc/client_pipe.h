// CClientPipe: the library's end of a downloader's command pipe.
//
// Owner: the download item. Connect() runs on the item's run thread; Transact() on the run
// thread and on host threads. Exchanges are serialised inside the client: its single send
// and receive buffers serve one exchange at a time.
//
//   library (Transact)                  downloader
//   command frame  -------------------> one message
//               <---------------------  answer frame, one message
//
// One exchange waits at most kTransactTimeoutMs for the answer. The downloader answers its
// commands one at a time and in order, so an answer that comes after its exchange has timed
// out is still owed: the client counts such answers and the next exchanges read and drop
// that many messages before they take one as their own answer.
#pragma once

#include "sys/locker.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvl::ipc {

// Status codes besides the Win32 errors passed on unchanged.
constexpr DWORD kClientNotConnected = ERROR_BAD_ENVIRONMENT;  // 10
constexpr DWORD kClientBadAnswer = ERROR_READ_FAULT;          // 30
constexpr DWORD kClientTextTooLong = ERROR_BUFFER_OVERFLOW;   // 111

// The longest one exchange waits for the downloader's answer.
constexpr DWORD kTransactTimeoutMs = 5000;
// How long Connect waits for a free instance of the downloader's pipe.
constexpr DWORD kConnectWaitMs = 60000;

// True for the errors with which the computer-name path fails when the network redirector
// cannot serve it (3, 50, 53, 67); Connect then opens the local path.
bool IsNetworkPathError(DWORD error);

class CClientPipe {
 public:
  CClientPipe();
  ~CClientPipe();
  CClientPipe(const CClientPipe&) = delete;
  CClientPipe& operator=(const CClientPipe&) = delete;

  // Opens the command pipe by its computer-name path, falling back to the local path on a
  // network-path error. 0 when connected (also when it already was), else a Win32 code.
  DWORD Connect(const std::wstring& name);

  // Sends one frame and receives the answer frame. 0, 10, 30, 111, WAIT_TIMEOUT (258) or a
  // Win32 error. The answer fields change only as documented for each status.
  DWORD Transact(uint16_t type, const std::wstring& text, uint16_t& replyType, std::wstring& replyText);

  bool isConnected() const;

 private:
  // The outcome of one overlapped operation, bounded by the exchange's deadline.
  struct IoOutcome {
    DWORD error = 0;  // 0, WAIT_TIMEOUT or the Win32 error of the operation
    DWORD bytes = 0;
  };

  IoOutcome writeLocked(DWORD size, ULONGLONG deadline);
  IoOutcome readMessageLocked(ULONGLONG deadline);
  IoOutcome finishLocked(BOOL started, ULONGLONG deadline);
  IoOutcome dropRestOfMessageLocked(ULONGLONG deadline);
  DWORD parseAnswerLocked(DWORD received, uint16_t& replyType, std::wstring& replyText) const;

  mutable qvl::sync::CriticalSection lock_;  // held for the whole of Connect's store and of Transact
  qvl::sys::UniqueHandle pipe_;              // guarded by lock_; stored last by Connect
  std::atomic<bool> connected_{false};       // mirrors pipe_ for isConnected without the lock
  qvl::sys::UniqueHandle ioEvent_;           // event of overlapped_
  OVERLAPPED overlapped_{};                  // guarded by lock_
  unsigned owedAnswers_ = 0;                 // guarded by lock_: answers of timed-out exchanges
  std::unique_ptr<uint8_t[]> sendBuffer_;    // guarded by lock_
  std::unique_ptr<uint8_t[]> receiveBuffer_; // guarded by lock_
};

}  // namespace qvl::ipc
