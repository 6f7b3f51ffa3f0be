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
//
// The pipe is opened with identification-only security for the server and used only when
// its server is the downloader's process: a program that took the name first is closed
// again and the connect fails as for a pipe that is not there yet.
#pragma once

#include "ipc/overlapped_pipe.h"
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
// Connect: the pipe's server is not the expected process.
constexpr DWORD kClientWrongServer = ERROR_ACCESS_DENIED;  // 5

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
  // network-path error, and keeps it only when its server is the process serverProcessId.
  // 0 when connected (also when it already was), kClientWrongServer, else a Win32 code.
  DWORD Connect(const std::wstring& name, DWORD serverProcessId);

  // Sends one frame and receives the answer frame. 0, 10, 30, 111, WAIT_TIMEOUT (258) or a
  // Win32 error. The answer fields change only as documented for each status.
  DWORD Transact(uint16_t type, const std::wstring& text, uint16_t& replyType, std::wstring& replyText);

  bool isConnected() const;

 private:
  // Waits for a free instance at path (without the lock), then under the lock opens, checks
  // and stores it.
  DWORD openAndStore(const std::wstring& path, DWORD serverProcessId);
  SIoStatus readMessageLocked(SDeadline deadline);
  DWORD parseAnswerLocked(DWORD received, uint16_t& replyType, std::wstring& replyText) const;

  mutable qvl::sync::CriticalSection lock_;   // held from Connect's open to its store, and for all of Transact
  COverlappedPipe pipe_;                      // guarded by lock_; its handle stored last by Connect
  std::atomic<bool> connected_{false};        // mirrors pipe_ for isConnected without the lock
  unsigned owedAnswers_ = 0;                  // guarded by lock_: answers of timed-out exchanges
  std::unique_ptr<uint8_t[]> sendBuffer_;     // guarded by lock_
  std::unique_ptr<uint8_t[]> receiveBuffer_;  // guarded by lock_
};

}  // namespace qvl::ipc
