// Move-only owners of SSPI and CryptoAPI objects (secur32, crypt32), for the downloader's
// TLS code. As in unique_handle.h, their release calls appear only here. A valid SSPI handle
// implies that Sspi() loaded.
#pragma once

#include "sys/unique_handle.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

namespace qvl::sys {

// SSPI's functions, from secur32.dll loaded at the first call. secur32 starts the system's
// security packages when it loads (Kerberos, NTLM; under Wine also a search for ntlm_auth),
// which only an rtmps:// download needs, so nothing imports it. Null when it cannot be loaded.
// The module stays loaded for the life of the process.
inline const SecurityFunctionTableW* Sspi() noexcept {
  static const SecurityFunctionTableW* const table = []() -> const SecurityFunctionTableW* {
    HMODULE module = ::LoadLibraryW(L"secur32.dll");
    if (module == nullptr) return nullptr;
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
        reinterpret_cast<void*>(::GetProcAddress(module, SECURITY_ENTRYPOINT_ANSIW)));
    return init != nullptr ? init() : nullptr;
  }();
  return table;
}

struct CredentialsPolicy {
  using pointer = CredHandle;
  static pointer invalid() noexcept {
    CredHandle none;
    SecInvalidateHandle(&none);
    return none;
  }
  static bool isValid(pointer h) noexcept { return SecIsValidHandle(&h); }
  static void close(pointer h) noexcept { Sspi()->FreeCredentialsHandle(&h); }
};

struct SecurityContextPolicy {
  using pointer = CtxtHandle;
  static pointer invalid() noexcept {
    CtxtHandle none;
    SecInvalidateHandle(&none);
    return none;
  }
  static bool isValid(pointer h) noexcept { return SecIsValidHandle(&h); }
  static void close(pointer h) noexcept { Sspi()->DeleteSecurityContext(&h); }
};

// Output tokens that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferPolicy {
  using pointer = void*;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { Sspi()->FreeContextBuffer(h); }
};

struct CertContextPolicy {
  using pointer = PCCERT_CONTEXT;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::CertFreeCertificateContext(h); }
};

struct CertChainPolicy {
  using pointer = PCCERT_CHAIN_CONTEXT;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::CertFreeCertificateChain(h); }
};

struct CertStorePolicy {
  using pointer = HCERTSTORE;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::CertCloseStore(h, 0); }
};

using UniqueCredentials = UniqueResource<CredentialsPolicy>;
using UniqueSecurityContext = UniqueResource<SecurityContextPolicy>;
using UniqueContextBuffer = UniqueResource<ContextBufferPolicy>;
using UniqueCertContext = UniqueResource<CertContextPolicy>;
using UniqueCertChain = UniqueResource<CertChainPolicy>;
using UniqueCertStore = UniqueResource<CertStorePolicy>;

}  // namespace qvl::sys
