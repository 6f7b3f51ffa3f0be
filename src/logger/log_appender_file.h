// The log file appender: logging threads queue lines, a writer thread of its own appends
// them to one UTF-16LE file (no byte-order mark, one line feed per line).
//
// Threads: Append runs on any logging thread and never touches the disk; Run and
// WriteBatch run on the writer thread; the constructor, Start, Stop and the destructor on
// the configuring thread. Owned by the sender's appender set once added.
//
// Locks, never nested:
//   section_   guards stopRequested_
//   queue_     its own lock guards the waiting lines
//   fileLock_  guards file_ and lineBuffer_; the writer holds it for a whole batch
//
// The file is opened by the first batch, kept open between batches and started anew at
// the first batch that finds it larger than kMaxFileSize. It is shared for reading only,
// so while another handle holds it for writing every open fails and batches are lost.
#pragma once

#include "logger/log_appender.h"
#include "logger/log_line.h"
#include "sys/locker.h"
#include "sys/safe_data.h"
#include "sys/thread.h"
#include "sys/unique_handle.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::logger {

class CLogAppenderFile final : public CLogAppender, public qvl::sys::IThreadFunction {
 public:
  static constexpr uint64_t kAppenderId = 1;
  static constexpr uint64_t kMaxFileSize = 20000000;  // bytes; a file of exactly this size is kept
  static constexpr size_t kMaxQueuedLines = 10000;    // further lines are dropped
  static constexpr DWORD kWakeTimeoutMs = 10000;      // drains even if a wake-up went missing

  // Throws "Failed to create event" when the writer's event cannot be made.
  explicit CLogAppenderFile(const std::wstring& path);
  // Stops the writer; lines still queued are discarded.
  ~CLogAppenderFile() override;
  CLogAppenderFile(const CLogAppenderFile&) = delete;
  CLogAppenderFile& operator=(const CLogAppenderFile&) = delete;

  uint64_t GetAppenderId() override { return appenderId_; }
  // Queues the line for the writer; drops it when the writer is not running, a stop was
  // requested or kMaxQueuedLines lines are waiting.
  void Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level, const wchar_t* tag,
              const wchar_t* text) override;

  // Starts the writer thread unless it runs already. Returns the thread start's Win32 code.
  DWORD Start();
  // Discards the queue, ends the writer and closes the file.
  void Stop();

 private:
  friend struct LogAppenderFileProbe;  // lets tests hold the writer back at the file lock

  // Writer thread body.
  void Run(int argument) override;
  void RunLoop();
  bool IsStopRequested();
  std::vector<SLogLine> TakeQueue();
  void WriteBatch(const std::vector<SLogLine>& batch);
  void WriteLinesLocked(const std::vector<SLogLine>& batch);
  bool IsFileTooLargeLocked() const;
  void OpenFileLocked(DWORD disposition);
  void WaitForWriterToFinish();

  const uint64_t appenderId_ = kAppenderId;
  qvl::sync::CriticalSection section_;
  bool stopRequested_ = false;  // guarded by section_
  qvl::sys::UniqueHandle stopEvent_;
  qvl::sys::UniqueHandle wakeEvent_;
  qvl::sys::CThread<100> writer_;
  // True from a successful Start until Run returns (or Stop has waited for it): what
  // Append asks instead of the thread's exit code, which costs a system round trip.
  std::atomic<bool> writerRunning_{false};
  qvl::sync::CSafeData<std::vector<SLogLine>> queue_;  // oldest first
  qvl::sys::UniqueHandle file_;                        // guarded by fileLock_
  qvl::sync::CLocker fileLock_;
  const std::wstring path_;
  const uint64_t maxFileSize_ = kMaxFileSize;
  std::wstring lineBuffer_;  // guarded by fileLock_
};

}  // namespace qvl::logger
