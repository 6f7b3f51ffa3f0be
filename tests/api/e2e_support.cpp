/*
 * Gives the end-to-end tests control over the library's registry setting and a view of the
 * processes it starts. A test writes the setting before loading the library, then drops the object
 * so that the value disappears and the mutex is released. Live downloaders are found by walking
 * the process list; the wait for none and the lookup by download both build on that walk. The
 * lookup also reads the record files, whose folder is passed on through an environment variable
 * and so must be set before a downloader starts.
 */
#include "e2e_support.h"

#include "downloader_record.h"
#include "sys/config.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cwchar>

namespace qvl::apitest {

CDownloadThreadsSetting::CDownloadThreadsSetting(Kind kind, DWORD number, const wchar_t* text) {
  // Taken before any registry access and kept even on the early return below; the destructor
  // unlocks it in either case.
  mutex_.Lock();
  qvl::sys::UniqueRegKey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  switch (kind) {
    case Kind::Absent:
      ::RegDeleteValueW(key.get(), qvl::sys::kDownloadThreadsValue);
      // The delete's result is ignored because a value that was already missing is the state
      // wanted here.
      ok_ = true;
      break;
    case Kind::Number:
      ok_ = ::RegSetValueExW(key.get(), qvl::sys::kDownloadThreadsValue, 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof(number)) == ERROR_SUCCESS;
      break;
    case Kind::Text:
      // The size is in bytes and includes the terminator: L"2" gives (1 + 1) * 2 = 4.
      ok_ = ::RegSetValueExW(key.get(), qvl::sys::kDownloadThreadsValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
      break;
  }
}

CDownloadThreadsSetting::~CDownloadThreadsSetting() {
  qvl::sys::UniqueRegKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, KEY_WRITE, key.put()) == ERROR_SUCCESS) {
    ::RegDeleteValueW(key.get(), qvl::sys::kDownloadThreadsValue);
  }
  // Unlocked only after the delete, or the next holder could lose the value it had just written.
  mutex_.Unlock();
}

std::vector<DWORD> LiveDownloaders() {
  std::vector<DWORD> result;
  qvl::sys::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return result;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId() || _wcsicmp(entry.szExeFile, L"zarn.exe") != 0) continue;
    // A process that has ended but is still listed does not count.
    qvl::sys::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
    // A zero timeout only polls: WAIT_TIMEOUT means the process has not ended. One that cannot be
    // opened is left out.
    if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) result.push_back(entry.th32ProcessID);
  }
  return result;
}

bool NoDownloaderWithin(DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (!LiveDownloaders().empty()) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (::GetTickCount() - start > timeoutMs) return false;
    ::Sleep(20);
  }
  return true;
}

void UseFreshRecordFolder() {
  // A folder of its own for each library load: download identifiers start at 1 again and
  // process identifiers repeat across runs under Wine, while the downloader appends to its
  // record file.
  static std::atomic<int> counter{0};
  // The counter keeps two calls within one clock tick apart.
  const std::wstring folder = L"records_" + std::to_wstring(::GetTickCount()) + L"_" +
                              std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  wchar_t full[MAX_PATH] = {};
  ::GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
  ::SetEnvironmentVariableW(L"ZARN_TEST_RECORD_DIR", full);
}

DWORD DownloaderOf(uint64_t id) {
  const auto entries = qvl::testtools::ReadRecord(qvl::testtools::RecordPath(::GetCurrentProcessId(), id));
  const auto pids = qvl::testtools::RecordPayloads(entries, L"pid");
  // The record may not be written yet, so callers poll while the answer is 0.
  if (pids.empty()) return 0;
  const DWORD pid = static_cast<DWORD>(std::wcstoul(pids.front().c_str(), nullptr, 10));
  // Only a live downloader of ours: never hand out a number that may name another process.
  for (DWORD live : LiveDownloaders())
    if (live == pid) return pid;
  return 0;
}

CScriptSignal::CScriptSignal() {
  static std::atomic<int> counter{0};
  name_ = L"zarn_e2e_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  // Manual reset keeps the event set, so a wait that begins after the signal still succeeds.
  event_.reset(::CreateEventW(nullptr, TRUE, FALSE, name_.c_str()));
}

bool CScriptSignal::wait(DWORD timeoutMs) const {
  return event_ && ::WaitForSingleObject(event_.get(), timeoutMs) == WAIT_OBJECT_0;
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
  // Wine leaves PrivateUsage at 0; PagefileUsage is the same commit charge on Windows and is
  // filled in by Wine.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

}  // namespace qvl::apitest
