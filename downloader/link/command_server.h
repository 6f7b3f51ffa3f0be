// The downloader's command pipe: a message-type pipe that only the current user may open,
// on which the library sends "/stop" (type 3) and the host's custom commands (type 10000).
// Every frame is answered with one frame of the request's type.
//
//   library                                  downloader
//   connect \\<computer>\pipe\<command name>
//   [3] "/stop" ---------------------------->  download stops, file finished, stopped reported
//              <---------------------------- [3] "ok"
//   [10000] "/status" ---------------------->
//              <---------------------------- [10000] "state=receiving bytes=... "
//
// One instance, served by its own thread; when the library closes its end the thread waits
// for the next connection. A client of any other process than the host named on the command
// line is disconnected before a frame is read. Start() makes the pipe on the caller's
// thread, so it exists before Start() returns. The handler runs on the server thread.
//
// Owner: the main thread, which calls Start and Stop. Every wait of the server thread is
// bounded once quit is set (the connect and the reads end at once, an answer write within
// kWriteTimeoutMs, the handler within its own bound), so Stop waits for the thread to end
// before anything it uses can go.
#pragma once

#include "ipc/overlapped_pipe.h"
#include "sys/thread.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

class ICommandHandler {
 public:
  virtual ~ICommandHandler() = default;
  // Returns the answer text of one command; called on the command thread.
  virtual std::wstring OnCommand(uint16_t type, const std::wstring& text) = 0;
};

class CCommandServer : private qvl::sys::IThreadFunction {
 public:
  static constexpr uint32_t kWriteTimeoutMs = 1000;

  explicit CCommandServer(ICommandHandler& handler);
  ~CCommandServer() override;

  // Creates the pipe (ERROR_ACCESS_DENIED when the name exists already) and starts the
  // thread, which serves only clients of the process hostProcessId; returns 0 or the Win32
  // error.
  DWORD Start(const std::wstring& name, DWORD hostProcessId);
  // Ends the thread (an answer being written is finished first) and waits until it has.
  void Stop();

 private:
  void Run(int) override;
  bool quitting() const;
  // Serves one connected client until it leaves or the server stops.
  void Serve();
  void Answer(const uint8_t* frame, DWORD size);

  ICommandHandler& handler_;
  DWORD hostProcessId_ = 0;         // set by Start before the thread runs
  qvl::ipc::COverlappedPipe pipe_;  // server thread while it runs; Start and Stop otherwise
  qvl::sys::UniqueHandle quit_;
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  std::unique_ptr<uint8_t[]> sendBuffer_;
  qvl::sys::CThread<0> thread_;
};

}  // namespace zarn
