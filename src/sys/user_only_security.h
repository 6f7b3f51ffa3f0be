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

}  // namespace qvl::sys
