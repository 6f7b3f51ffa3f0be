// Holds the process's loader lock for a scope, the way the library's detach holds it during
// FreeLibrary, through ntdll's own calls: threads created meanwhile cannot begin.
#pragma once

#include "sys/win.h"

namespace qvl::testtools {

class CLoaderLock {
 public:
  CLoaderLock() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    lock_ = reinterpret_cast<LockFn>(::GetProcAddress(ntdll, "LdrLockLoaderLock"));
    unlock_ = reinterpret_cast<UnlockFn>(::GetProcAddress(ntdll, "LdrUnlockLoaderLock"));
    if (lock_ != nullptr && unlock_ != nullptr) held_ = lock_(0, nullptr, &cookie_) == 0;
  }
  ~CLoaderLock() {
    if (held_) unlock_(0, cookie_);
  }
  CLoaderLock(const CLoaderLock&) = delete;
  CLoaderLock& operator=(const CLoaderLock&) = delete;
  bool held() const { return held_; }

 private:
  using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
  using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
  LockFn lock_ = nullptr;
  UnlockFn unlock_ = nullptr;
  ULONG_PTR cookie_ = 0;
  bool held_ = false;
};

}  // namespace qvl::testtools
