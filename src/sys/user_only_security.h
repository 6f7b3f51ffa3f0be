// Security attributes that admit only the user account the process runs under: a
// protected DACL with a single grant to the token user's SID. Used for our pipes, so no
// other user of the machine can open them.
#pragma once

#include "sys/unique_handle.h"
#include "sys/win.h"

namespace qvl::sys {

class CUserOnlySecurity {
 public:
  // Builds the descriptor; check valid() (false when the token or SID could not be read).
  CUserOnlySecurity();
  CUserOnlySecurity(const CUserOnlySecurity&) = delete;
  CUserOnlySecurity& operator=(const CUserOnlySecurity&) = delete;

  bool valid() const { return descriptor_.valid(); }
  DWORD error() const { return error_; }
  // Not inheritable; null when the descriptor could not be built.
  SECURITY_ATTRIBUTES* attributes() { return valid() ? &attributes_ : nullptr; }

 private:
  UniqueLocal descriptor_;  // SECURITY_DESCRIPTOR allocated by the system
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = 0;
};

// The process's one user-only descriptor, for servers that create pipes while the library
// may be unloading. Building it calls into sechost, whose first call in a process takes the
// loader lock under Wine (its debug channels are looked up then); a run task doing that
// while the host's FreeLibrary holds the lock and waits for the task never ends. So the
// descriptor is built once, by PrimeUserOnlySecurity at the engine's start, and shared.
//
// Threads: any; the descriptor is built under a lock of its own and never changes once
// built (the token user of a process stays the same). Returns 0 with attributes set, or the
// error of the build (attributes null); a failed build is tried again at the next call.
DWORD SharedUserOnlySecurity(SECURITY_ATTRIBUTES*& attributes);
// Builds the shared descriptor now if it is not built yet; failures are left for the next call.
void PrimeUserOnlySecurity();

}  // namespace qvl::sys
