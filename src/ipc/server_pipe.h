// CServerPipe: the library's end of one download's callback pipe.
//
// Owner: the download item, which constructs it, calls Create() from its run thread and
// Stop() from its destructor. Thread: Run() and every IServerPipeCallback operation run on
// the server's own thread, one request at a time; the answer to a request is written before
// the next header is read.
//
//   downloader                     server thread
//   connect  ------------------->  ConnectNamedPipe completes
//   request frame  ------------->  header read (4 bytes), text read (length bytes),
//                                  onPipeRequest()
//              <-----------------  answer frame (when onPipeRequest returns true)
//   ... until Stop(), a read failure or the client closing its end
//
// Stop() also ends an answer write that a client which does not read keeps pending; any
// operation still in flight is cancelled and completed on the server thread before that
// thread finishes, so the overlapped record and the buffers are free when Stop returns.
#pragma once

#include "ipc/frame.h"
#include "sys/locker.h"
#include "sys/thread.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvl::ipc {

class IServerPipeCallback {
 public:
  virtual ~IServerPipeCallback() = default;
  // A request arrived; fill the reply and return true to have it written.
  virtual bool onPipeRequest(uint32_t connection, uint16_t type, const std::wstring& request, uint16_t& replyType,
                             std::wstring& replyText) = 0;
  virtual void onPipeConnectFailed(uint32_t connection, DWORD error) = 0;
  // error is the Win32 error, or ERROR_INVALID_DATA (13) for a short frame.
  virtual void onPipeReadFailed(uint32_t connection, DWORD error) = 0;
  virtual void onPipeWriteFailed(uint32_t connection, DWORD error) = 0;
};

// Pipe instance settings of the callback pipe.
constexpr DWORD kServerPipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kServerPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kServerPipeTimeoutMs = 15000;
// The server thread's stack: it runs the item's request handling and the host's send-RTMP
// callback, like a pool worker of the engine (which runs the host's notifications) with the
// same reservation. There is one such thread per running download.
constexpr unsigned kServerThreadStackBytes = 256 * 1024;

class CServerPipe : public qvl::sys::IThreadFunction {
 public:
  // Throws the plain string "Failed to create event" when the thread object cannot be built.
  CServerPipe();
  ~CServerPipe() override;
  CServerPipe(const CServerPipe&) = delete;
  CServerPipe& operator=(const CServerPipe&) = delete;

  // Creates the pipe "\\.\pipe\<name>" (current user only, local clients only) and starts the
  // thread. Returns 0 or a Win32 code. A server is created once; later calls return 0.
  DWORD Create(const std::wstring& name, IServerPipeCallback* callback);

  // Ends the thread (cancelling a pending read) and closes the pipe. Must not be called on
  // the server thread.
  void Stop();

  void Run(int argument) override;

  // The pipe instance, for inspection (its security); null before Create and after Stop.
  HANDLE pipeHandle() const noexcept { return pipe_.get(); }

 private:
  // Outcome of one overlapped operation on the server thread.
  enum class IoResult { kDone, kStopped, kFailed };

  bool stopRequested();
  void serveConnection();
  // Reads exactly up to count bytes into the read buffer; bytesRead is what arrived.
  IoResult readInto(DWORD count, DWORD& bytesRead, DWORD& error);
  IoResult waitForIo(DWORD& bytesRead, DWORD& error);
  // Waits on (stop event, I/O event); false when the stop event ended the wait.
  bool waitIoOrStop();
  void answer(uint16_t type, const std::wstring& text);
  void reportReadFailure(DWORD error);
  // Cancels an operation still in flight on the overlapped record and waits until it has
  // ended, so that the record and the read buffer may be reused or freed.
  void finishPendingIo();
  void beginIo();

  // Written by Create before the thread starts; read-only afterwards.
  uint32_t connection_ = 0;
  IServerPipeCallback* callback_ = nullptr;  // not owned
  // Written by Create (run thread) and Stop (destroying thread), never while the server
  // thread runs; the server thread only uses it.
  qvl::sys::UniqueHandle pipe_;

  qvl::sync::CriticalSection lock_;
  bool stop_ = false;  // guarded by lock_

  qvl::sys::UniqueHandle stopEvent_;
  qvl::sys::UniqueHandle ioEvent_;
  DWORD eventError_ = 0;  // why an event could not be made; Create refuses to start then

  // Server thread only, while the thread runs.
  OVERLAPPED overlapped_{};
  bool ioPending_ = false;

  qvl::sys::CThread<1> thread_{kServerThreadStackBytes};
  std::unique_ptr<uint8_t[]> writeBuffer_;
  std::unique_ptr<uint8_t[]> readBuffer_;
};

}  // namespace qvl::ipc
