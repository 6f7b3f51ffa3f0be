/*
 * Forwards each lock operation to one Win32 critical section that lives exactly as long as its
 * object; CLocker and the guards build on these calls.
 */
#include "sys/locker.h"

namespace qvl::sync {

CriticalSection::CriticalSection() noexcept { ::InitializeCriticalSection(&section_); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&section_); }
void CriticalSection::Lock() noexcept { ::EnterCriticalSection(&section_); }
void CriticalSection::Unlock() noexcept { ::LeaveCriticalSection(&section_); }
bool CriticalSection::TryLock() noexcept { return ::TryEnterCriticalSection(&section_) != FALSE; }

}  // namespace qvl::sync
