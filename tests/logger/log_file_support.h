// Helpers of the file appender tests: a scratch folder, reading the log file while the
// appender holds it, bounded waits and a probe into the appender.
#pragma once

#include "logger/log_appender_file.h"
#include "logger/log_format.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvl::logger {

// Lets a test hold the writer at the file lock (it blocks there with the batch it took)
// and look at the queue.
struct LogAppenderFileProbe {
  static size_t QueuedLines(CLogAppenderFile& appender) {
    return appender.queue_.update([](std::vector<SLogLine>& queue) { return queue.size(); });
  }
  static qvl::sync::CLocker& FileLock(CLogAppenderFile& appender) { return appender.fileLock_; }
};

namespace testing {

constexpr DWORD kWaitMs = 10000;

// Polls condition until it holds or timeoutMs passed; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (::GetTickCount64() > deadline) return false;
    ::Sleep(1);
  }
  return true;
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    path_ = std::wstring(temp) + L"zarn_logger_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_, ignored);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// -1 when the file does not exist.
inline long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads the whole file, sharing it with a writer that holds it open.
inline std::vector<unsigned char> ReadFileBytes(const std::wstring& path) {
  qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<unsigned char> bytes;
  if (!file) return bytes;
  unsigned char chunk[65536];
  DWORD read = 0;
  while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  return bytes;
}

// The little-endian bytes of UTF-16 text, low byte first.
inline std::vector<unsigned char> Utf16LeBytes(const std::wstring& text) {
  std::vector<unsigned char> bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

// The FILETIME value of a local time of day on a fixed date.
inline uint64_t TimeOfDay(WORD hour, WORD minute, WORD second, WORD milliseconds) {
  SYSTEMTIME parts = {};
  parts.wYear = 2024;
  parts.wMonth = 3;
  parts.wDay = 9;
  parts.wHour = hour;
  parts.wMinute = minute;
  parts.wSecond = second;
  parts.wMilliseconds = milliseconds;
  FILETIME stamp = {};
  ::SystemTimeToFileTime(&parts, &stamp);
  return (static_cast<uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
}

// A line with fixed time and ids, so its file form is known in advance.
inline SLogLine FixedLine(const std::wstring& text, int level = 2) {
  SLogLine line;
  line.time = TimeOfDay(12, 0, 0, 0);
  line.processId = 42;
  line.threadId = 43;
  line.level = level;
  line.tag = L"T";
  line.text = text;
  return line;
}

inline void AppendLine(CLogAppender& appender, const SLogLine& line) {
  appender.Append(line.time, line.processId, line.threadId, line.level, line.tag.c_str(), line.text.c_str());
}

// The file form of lines, line feeds included.
inline std::wstring FileText(const std::vector<SLogLine>& lines) {
  std::wstring text;
  for (const auto& line : lines) {
    FormatLine(line, text);
    text += L'\n';
  }
  return text;
}

// Waits until the file holds exactly these bytes; returns what it holds in the end.
inline std::vector<unsigned char> WaitForContent(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  WaitUntil([&] { return FileSize(path) == static_cast<long long>(bytes.size()) && ReadFileBytes(path) == bytes; });
  return ReadFileBytes(path);
}

}  // namespace testing
}  // namespace qvl::logger
