/*
 * Turns the SID of the process token's user into a security descriptor string, and that string
 * into a descriptor owned by a CUserOnlySecurity. One such object serves the whole process behind
 * a mutex, and callers get a pointer into it, not a copy. Failures travel as Win32 error codes
 * beside an empty SID or an invalid object.
 */
#include "sys/user_only_security.h"

#include <sddl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sys {
namespace {

// The token user's SID as text ("S-1-5-21-..."), or empty with error set.
std::wstring CurrentUserSid(DWORD& error) {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    error = ::GetLastError();
    return std::wstring();
  }
  // The first call passes no buffer and is expected to fail; it only leaves the needed byte count
  // in size, because a SID's length varies.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    error = ::GetLastError();
    return std::wstring();
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    error = ::GetLastError();
    return std::wstring();
  }
  // Frees the system's string at scope exit, after the return value has been copied from it.
  UniqueLocal owned(text);
  return std::wstring(text);
}

struct SSharedSecurity {
  std::mutex lock;
  std::unique_ptr<CUserOnlySecurity> security;  // guarded by lock; replaced only while invalid
};

SSharedSecurity& sharedSecurity() {
  static SSharedSecurity shared;
  return shared;
}

}  // namespace

CUserOnlySecurity::CUserOnlySecurity() {
  const std::wstring sid = CurrentUserSid(error_);
  if (sid.empty()) return;
  // D:P = protected DACL (nothing inherited); one ACE: generic all to that SID.
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    error_ = ::GetLastError();
    return;
  }
  descriptor_.reset(descriptor);
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = descriptor;
  attributes_.bInheritHandle = FALSE;
}

DWORD SharedUserOnlySecurity(SECURITY_ATTRIBUTES*& attributes) {
  attributes = nullptr;
  SSharedSecurity& shared = sharedSecurity();
  std::lock_guard<std::mutex> guard(shared.lock);
  if (!shared.security || !shared.security->valid()) shared.security = std::make_unique<CUserOnlySecurity>();
  if (!shared.security->valid()) {
    const DWORD error = shared.security->error();
    // An invalid object whose error is 0 must still not be reported as success with null
    // attributes.
    return error != 0 ? error : ERROR_INVALID_SECURITY_DESCR;
  }
  // Callers use this pointer after the lock is released; it stays good because a valid object is
  // never replaced.
  attributes = shared.security->attributes();
  return 0;
}

void PrimeUserOnlySecurity() {
  SECURITY_ATTRIBUTES* attributes = nullptr;
  SharedUserOnlySecurity(attributes);
}

}  // namespace qvl::sys
