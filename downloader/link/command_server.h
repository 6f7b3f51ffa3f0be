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
// for the next connection. Create() makes the pipe on the caller's thread, so it exists
// before Create() returns. The handler runs on the server thread.
#pragma once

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

  // Creates the pipe and starts the thread; returns 0 or the Win32 error.
  DWORD Start(const std::wstring& name);
  // Ends the thread (an answer being written is finished first), waiting up to timeoutMs.
  void Stop(uint32_t timeoutMs);

 private:
  void Run(int) override;
  // Serves one connected client until it leaves or the server stops.
  void Serve();
  // Waits for the pending operation or the quit event; false on quit or failure.
  bool Wait(BOOL started, DWORD& transferred, DWORD timeoutMs);
  void Answer(const uint8_t* frame, DWORD size);

  ICommandHandler& handler_;
  qvl::sys::UniqueHandle pipe_;
  qvl::sys::UniqueHandle quit_;
  qvl::sys::UniqueHandle ioEvent_;
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  std::unique_ptr<uint8_t[]> sendBuffer_;
  OVERLAPPED overlapped_{};
  qvl::sys::CThread<0> thread_;
};

}  // namespace zarn
