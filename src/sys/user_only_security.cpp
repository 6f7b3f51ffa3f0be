#include "sys/user_only_security.h"

#include <sddl.h>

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
  UniqueLocal owned(text);
  return std::wstring(text);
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

}  // namespace qvl::sys
