// CServerPipe: the library's end of one download's callback pipe.
//
// Owner: the download item, which constructs it, calls Create() from its run thread and
// Stop() from its destructor. Thread: Run() and every IServerPipeCallback operation run on
// the server's own thread, one request at a time; the answer to a request is written before
// the next header is read.
//
//   downloader                     server thread
//   connect  ------------------->  ConnectNamedPipe completes
//   request frame  ------------->  header read, text read, onPipeRequest()
//              <-----------------  answer frame (when onPipeRequest returns true)
//   ... until Stop(), a read failure or the client closing its end
#pragma once

#include "sys/thread.h"
#include "sys/win.h"

#include <cstdint>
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

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace qvl::ipc
