// Enables privileges in a process token, remembering which ones this object enabled.
#pragma once

#include "sys/win.h"

#include <set>
#include <string>

namespace qvl::sys {

class CProcessPrivileges {
 public:
  explicit CProcessPrivileges(HANDLE process = nullptr) : process_(process) {}

  void setProcess(HANDLE process) { process_ = process; }

  // 0 when the privilege is (or already was) enabled through this object, else a Win32 code.
  DWORD EnablePrivilege(const std::wstring& name);

 private:
  HANDLE process_;  // not owned
  std::set<std::wstring> enabledPrivileges_;
};

}  // namespace qvl::sys
