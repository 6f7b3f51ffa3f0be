#include "logger/log_appender_file.h"

#include "logger/log_file_path.h"
#include "logger/log_format.h"
#include "sys/module.h"
#include "sys/path.h"
#include "sys/win.h"

#include <utility>

namespace qvl::logger {
namespace {

// Pause of the writer when waiting itself fails (events that could not be created): the
// writer then works by polling instead of spinning, and still sees the stop flag.
constexpr DWORD kFailedWaitPauseMs = 100;

}  // namespace

CLogAppenderFile::CLogAppenderFile(const std::wstring& path)
    : stopEvent_(qvl::sys::CreateManualEvent(false)), wakeEvent_(qvl::sys::CreateManualEvent(false)), path_(path) {
  {
    auto guard = section_.Guard();
    stopRequested_ = false;
  }
  ::ResetEvent(stopEvent_.get());
  ::ResetEvent(wakeEvent_.get());
  writer_.setFunction(this);
}

CLogAppenderFile::~CLogAppenderFile() { Stop(); }

DWORD CLogAppenderFile::Start() {
  if (writer_.isRunning()) {
    if (!IsStopRequested()) return 0;
    // Stopped, but the thread is still between signalling its finished event and its
    // exit; starting now would find it "running" and leave the appender without a writer.
    ::WaitForSingleObject(writer_.threadHandle(), INFINITE);
  }
  {
    auto guard = section_.Guard();
    stopRequested_ = false;
  }
  ::ResetEvent(stopEvent_.get());
  ::ResetEvent(wakeEvent_.get());
  // Raised before the thread exists, so the thread's own lowering at its end comes last.
  writerRunning_.store(true, std::memory_order_release);
  const DWORD started = writer_.Start();
  if (started != qvl::sys::kThreadStarted) writerRunning_.store(false, std::memory_order_release);
  return started;
}

void CLogAppenderFile::Stop() {
  queue_.update([](std::vector<SLogLine>& queue) { std::vector<SLogLine>().swap(queue); });
  {
    auto guard = section_.Guard();
    stopRequested_ = true;
  }
  ::SetEvent(stopEvent_.get());
  WaitForWriterToFinish();
  writerRunning_.store(false, std::memory_order_release);
  auto guard = fileLock_.Guard();
  file_.reset();
}

void CLogAppenderFile::WaitForWriterToFinish() {
  if (!writer_.hasThread()) return;
  // A writer started by an hrtmp_start just before the host's FreeLibrary may not have begun,
  // and it cannot begin while the detach holds the loader lock: neither its event nor its
  // handle would ever be signalled. The thread's own wait cancels such a writer.
  if (qvl::sys::IsLibraryUnloading()) {
    writer_.waitFinished();
    return;
  }
  // The finished event is what a running writer signals last. The thread handle is waited
  // on as well because at process exit the system kills the writer before the library is
  // detached, and a killed writer never signals its event.
  HANDLE handles[2] = {writer_.finishedEvent(), writer_.threadHandle()};
  ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
}

bool CLogAppenderFile::IsStopRequested() {
  auto guard = section_.Guard();
  return stopRequested_;
}

void CLogAppenderFile::Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level, const wchar_t* tag,
                              const wchar_t* text) {
  if (!writerRunning_.load(std::memory_order_acquire)) return;
  if (IsStopRequested()) return;
  auto isFull = [](const std::vector<SLogLine>& queue) { return queue.size() >= kMaxQueuedLines; };
  if (queue_.update(isFull)) return;  // drop before building anything

  SLogLine line;
  line.time = time;
  line.processId = processId;
  line.threadId = threadId;
  line.level = level;
  if (tag != nullptr) line.tag = tag;
  if (text != nullptr) line.text = text;
  // Asked again in the same span as the insert, so racing threads cannot pass the bound.
  enum class Queued { kDropped, kFirst, kBehindOthers };
  const Queued queued = queue_.update([&](std::vector<SLogLine>& queue) {
    if (isFull(queue)) return Queued::kDropped;
    queue.push_back(std::move(line));
    return queue.size() == 1 ? Queued::kFirst : Queued::kBehindOthers;
  });
  // Only the line that makes the queue non-empty wakes the writer: whoever queued the
  // lines before it did so after the writer's last take, and so after its last reset of
  // the event. SetEvent is a system round trip that would otherwise dominate a commit.
  if (queued == Queued::kFirst) ::SetEvent(wakeEvent_.get());
}

std::vector<SLogLine> CLogAppenderFile::TakeQueue() {
  return queue_.update([](std::vector<SLogLine>& queue) { return std::exchange(queue, {}); });
}

void CLogAppenderFile::Run(int /*argument*/) {
  RunLoop();
  writerRunning_.store(false, std::memory_order_release);
}

void CLogAppenderFile::RunLoop() {
  if (IsStopRequested()) return;
  for (;;) {
    HANDLE events[2] = {stopEvent_.get(), wakeEvent_.get()};
    const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, kWakeTimeoutMs);
    const bool stopSignalled = waited == WAIT_OBJECT_0;
    if (waited == WAIT_OBJECT_0 + 1) {
      // Reset before taking the queue: a line queued meanwhile sets it again.
      ::ResetEvent(wakeEvent_.get());
    } else if (waited == WAIT_FAILED) {
      ::Sleep(kFailedWaitPauseMs);
    }
    if (!stopSignalled && !IsStopRequested()) {
      std::vector<SLogLine> batch = TakeQueue();
      while (!batch.empty()) {
        WriteBatch(batch);
        batch = TakeQueue();
      }
    }
    if (stopSignalled || IsStopRequested()) break;
  }
}

bool CLogAppenderFile::IsFileTooLargeLocked() const {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size > maxFileSize_;
}

void CLogAppenderFile::OpenFileLocked(DWORD disposition) {
  file_.reset(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

void CLogAppenderFile::WriteBatch(const std::vector<SLogLine>& batch) {
  if (batch.empty()) return;
  auto guard = fileLock_.Guard();
  const bool startAnew = IsFileTooLargeLocked();
  if (!file_) {
    const std::wstring folder = qvl::sys::GetPathFolder(path_);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CreateFolderWithParents(folder);
    }
    if (startAnew) ::DeleteFileW(path_.c_str());
    OpenFileLocked(OPEN_ALWAYS);
  } else if (startAnew) {
    file_.reset();
    OpenFileLocked(CREATE_ALWAYS);
  }
  // Without a file the batch is lost; the next batch tries to open it again.
  if (file_) WriteLinesLocked(batch);
  lineBuffer_.clear();
}

void CLogAppenderFile::WriteLinesLocked(const std::vector<SLogLine>& batch) {
  // One seek to the end per batch is enough: while this handle is open nobody else can
  // write to or truncate the file (it is shared for reading only), so every write leaves
  // the pointer at the end. A seek per line would cost more than the write itself.
  if (::SetFilePointer(file_.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return;
  for (const SLogLine& line : batch) {
    lineBuffer_.clear();
    FormatLine(line, lineBuffer_);
    lineBuffer_ += L'\n';
    const DWORD bytes = static_cast<DWORD>(lineBuffer_.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), lineBuffer_.data(), bytes, &written, nullptr)) return;
  }
}

}  // namespace qvl::logger
