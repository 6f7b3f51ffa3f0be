#include "logger/log_appender_file.h"

#include "logger/log_file_path.h"
#include "logger/log_format.h"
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
  return writer_.Start();
}

void CLogAppenderFile::Stop() {
  queue_.update([](std::vector<SLogLine>& queue) { std::vector<SLogLine>().swap(queue); });
  {
    auto guard = section_.Guard();
    stopRequested_ = true;
  }
  ::SetEvent(stopEvent_.get());
  WaitForWriterToFinish();
  auto guard = fileLock_.Guard();
  file_.reset();
}

void CLogAppenderFile::WaitForWriterToFinish() {
  if (!writer_.hasThread()) return;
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

void CLogAppenderFile::Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level,
                              const wchar_t* tag, const wchar_t* text) {
  if (!writer_.isRunning()) return;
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
  const bool queued = queue_.update([&](std::vector<SLogLine>& queue) {
    if (isFull(queue)) return false;
    queue.push_back(std::move(line));
    return true;
  });
  if (queued) ::SetEvent(wakeEvent_.get());
}

std::vector<SLogLine> CLogAppenderFile::TakeQueue() {
  return queue_.update([](std::vector<SLogLine>& queue) { return std::exchange(queue, {}); });
}

void CLogAppenderFile::Run(int /*argument*/) {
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
  for (size_t i = 0; file_ && i < batch.size(); ++i) {
    lineBuffer_.clear();
    FormatLine(batch[i], lineBuffer_);
    lineBuffer_ += L'\n';
    if (::SetFilePointer(file_.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) break;
    const DWORD bytes = static_cast<DWORD>(lineBuffer_.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), lineBuffer_.data(), bytes, &written, nullptr)) break;
  }
  lineBuffer_.clear();
}

}  // namespace qvl::logger
