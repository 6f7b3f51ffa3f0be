/*
 * Enables privileges by name in the token of process_ and records each success, so that a repeated
 * request returns before the token is opened.
 */
#include "sys/privileges.h"

#include "sys/unique_handle.h"

namespace qvl::sys {

DWORD CProcessPrivileges::EnablePrivilege(const std::wstring& name) {
  if (process_ == nullptr) return ERROR_INVALID_ENVIRONMENT;
  if (enabledPrivileges_.count(name) != 0) return ERROR_SUCCESS;

  UniqueHandle token;
  if (!::OpenProcessToken(process_, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return ::GetLastError();

  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // An unknown name ends here with the lookup's error, before the token is changed.
  if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &privileges.Privileges[0].Luid)) return ::GetLastError();

  // Success of the call counts, even when the token did not hold the privilege.
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) return ::GetLastError();

  // Reached only when every call succeeded, so a failed request is tried afresh next time.
  enabledPrivileges_.insert(name);
  return ERROR_SUCCESS;
}

}  // namespace qvl::sys
