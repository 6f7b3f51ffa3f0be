/*
 * Wraps a Win32 mutex created or opened by name; without a handle Lock and Unlock return at once,
 * which valid() tells beforehand.
 */
#include "sys/named_mutex.h"

namespace qvl::sync {

CNamedMutex::CNamedMutex(const wchar_t* name) : handle_(::CreateMutexW(nullptr, FALSE, name)) {}

void CNamedMutex::Lock() noexcept {
  if (handle_) ::WaitForSingleObject(handle_.get(), INFINITE);
}

void CNamedMutex::Unlock() noexcept {
  if (handle_) ::ReleaseMutex(handle_.get());
}

}  // namespace qvl::sync
