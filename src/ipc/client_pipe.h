// CClientPipe: the library's end of a downloader's command pipe.
//
// Owner: the download item. Connect() runs on the item's run thread; Transact() on the run
// thread and on host threads. Exchanges are serialised inside the client: its single send
// and receive buffers serve one exchange at a time.
#pragma once

#include "sys/win.h"

#include <cstdint>
#include <string>

namespace qvl::ipc {

// Status codes besides the Win32 errors passed on unchanged.
constexpr DWORD kClientNotConnected = ERROR_BAD_ENVIRONMENT;  // 10
constexpr DWORD kClientBadAnswer = ERROR_READ_FAULT;          // 30
constexpr DWORD kClientTextTooLong = ERROR_BUFFER_OVERFLOW;   // 111

// The longest one exchange waits for the downloader's answer.
constexpr DWORD kTransactTimeoutMs = 5000;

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
  struct Impl;
  Impl* impl_;
};

}  // namespace qvl::ipc
