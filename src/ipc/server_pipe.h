// CServerPipe: the library's end of one download's callback pipe.
//
// Owner: the download item, which constructs it, calls Create() from its run thread and
// Stop() from its destructor. Thread: Run() and every IServerPipeCallback operation run on
// the server's own thread, one request at a time; the answer to a request is written before
// the next header is read.
//
//   downloader                     server thread
//   connect  ------------------->  ConnectNamedPipe completes; held until AcceptClient()
//                                  names the launched downloader's process id; a client of
//                                  any other process is disconnected unread (at most
//                                  kMaxRejectedClients times) and the pipe listens again
//   request frame  ------------->  header read (4 bytes), text read (length bytes),
//                                  onPipeRequest()
//              <-----------------  answer frame (when onPipeRequest returns true)
//   ... until Stop(), a read failure or the client closing its end
//
// Stop() also ends an answer write that a client which does not read keeps pending; every
// operation has ended (COverlappedPipe) before the server thread finishes, so the overlapped
// record and the buffers are free when Stop returns.
#pragma once

#include "ipc/frame.h"
#include "ipc/overlapped_pipe.h"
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
  // A client of another process than the accepted one was disconnected without a frame read.
  virtual void onPipeClientRejected(uint32_t /*connection*/, DWORD /*processId*/) {}
};

// Pipe instance settings of the callback pipe.
constexpr DWORD kServerPipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kServerPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kServerPipeTimeoutMs = 15000;
// Clients of other processes turned away before the server gives up on the connection and
// reports it as a connect failure with ERROR_ACCESS_DENIED.
constexpr int kMaxRejectedClients = 8;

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
  // thread. Returns 0 or a Win32 code: ERROR_ACCESS_DENIED when a pipe of that name exists
  // already. A server is created once; later calls return 0.
  DWORD Create(const std::wstring& name, IServerPipeCallback* callback);

  // The one process whose connection is served; until this is called a client that has
  // connected is held unread. Any thread, once, after Create.
  void AcceptClient(DWORD processId);

  // Ends the thread (cancelling a pending read) and closes the pipe. Must not be called on
  // the server thread.
  void Stop();

  void Run(int argument) override;

  // The pipe instance, for inspection (its security); null before Create and after Stop.
  HANDLE pipeHandle() const noexcept { return pipe_.get(); }

 private:
  bool stopRequested();
  // Connects clients until one of the accepted process is there; false when the run ends.
  bool connectAcceptedClient();
  // Waits until AcceptClient has named the process; 0 when the server stops first.
  DWORD acceptedProcess();
  void serveConnection();
  // Reads up to count bytes into the read buffer; false when the loop is to end (reported).
  bool readInto(DWORD count, DWORD& bytesRead);
  void answer(uint16_t type, const std::wstring& text);
  void reportReadFailure(DWORD error);

  // Written by Create before the thread starts; read-only afterwards.
  uint32_t connection_ = 0;
  IServerPipeCallback* callback_ = nullptr;  // not owned
  // The pipe with its overlapped record. Written by Create (run thread) and Stop (destroying
  // thread), never while the server thread runs; the server thread only uses it.
  COverlappedPipe pipe_;

  qvl::sync::CriticalSection lock_;
  bool stop_ = false;          // guarded by lock_
  DWORD acceptedProcess_ = 0;  // guarded by lock_; set once by AcceptClient

  qvl::sys::UniqueHandle stopEvent_;
  qvl::sys::UniqueHandle acceptedEvent_;  // set by AcceptClient
  DWORD eventError_ = 0;                  // why an event could not be made; Create refuses to start then

  qvl::sys::CThread<1> thread_{kServerThreadStackBytes};
  std::unique_ptr<uint8_t[]> writeBuffer_;
  std::unique_ptr<uint8_t[]> readBuffer_;
};

}  // namespace qvl::ipc
