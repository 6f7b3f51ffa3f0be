#include "thread_count.h"

#include "sys/unique_handle.h"

#include <tlhelp32.h>

namespace qvl::testtools {

size_t ThreadCount() {
  qvl::sys::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  size_t count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

bool ThreadCountFallsTo(size_t expected, DWORD timeoutMs) {
  const ULONGLONG start = ::GetTickCount64();
  while (ThreadCount() > expected) {
    if (::GetTickCount64() - start > timeoutMs) return false;
    ::Sleep(20);
  }
  return true;
}

size_t SettledThreadCount() {
  size_t last = ThreadCount();
  for (int same = 0, i = 0; same < 3 && i < 200; ++i) {
    ::Sleep(25);
    const size_t now = ThreadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace qvl::testtools
