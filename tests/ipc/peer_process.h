// PeerProcess: runs pipe_peer (found next to the test program) with its stdout captured,
// so that a test can wait for the lines the peer prints. Bounded waits only.
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts "pipe_peer <arguments>"; false when the program could not be started.
  bool start(const std::wstring& arguments);

  // The first printed line that begins with prefix, waiting up to timeoutMs for it; empty
  // when none came.
  std::string waitLine(const std::string& prefix, DWORD timeoutMs = 20000);
  // Every printed line that begins with prefix, once the peer has ended.
  std::vector<std::string> linesAfterExit(const std::string& prefix, DWORD timeoutMs = 20000);
  // The peer's process id; 0 before start.
  DWORD processId() const { return processId_; }
  // The exit code, or -1 when the peer did not end within timeoutMs.
  long waitExit(DWORD timeoutMs = 20000);

 private:
  void readOutput();

  qvl::sys::UniqueHandle process_;
  DWORD processId_ = 0;
  qvl::sys::UniqueHandle output_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_: the output pipe has closed
};

// The directory of the running test program, with a trailing backslash.
std::wstring ProgramFolder();
