// CNamedMutex: a mutex that processes share by name (recursive for the thread that owns it).
//
// Owner: whoever makes it; Lock and Unlock on the owning thread. Used by the test programs to
// keep their changes to the library's registry values apart while they run side by side.
#pragma once

#include "sys/locker.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

namespace qvl::sync {

class CNamedMutex {
 public:
  explicit CNamedMutex(const wchar_t* name);
  CNamedMutex(const CNamedMutex&) = delete;
  CNamedMutex& operator=(const CNamedMutex&) = delete;

  bool valid() const { return handle_.valid(); }
  // Waits with no time-out; a mutex whose owner ended without unlocking counts as taken.
  void Lock() noexcept;
  void Unlock() noexcept;
  [[nodiscard]] LockGuard<CNamedMutex> Guard() noexcept { return LockGuard<CNamedMutex>(*this); }

 private:
  qvl::sys::UniqueHandle handle_;
};

}  // namespace qvl::sync
