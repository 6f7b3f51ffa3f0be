// Move-only owners of SSPI and CryptoAPI objects (secur32, crypt32), for the downloader's
// TLS code. As in unique_handle.h, their release calls appear only here.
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

struct CredentialsPolicy {
  using pointer = CredHandle;
  static pointer invalid() noexcept {
    CredHandle none;
    SecInvalidateHandle(&none);
    return none;
  }
  static bool isValid(pointer h) noexcept { return SecIsValidHandle(&h); }
  static void close(pointer h) noexcept { ::FreeCredentialsHandle(&h); }
};

struct SecurityContextPolicy {
  using pointer = CtxtHandle;
  static pointer invalid() noexcept {
    CtxtHandle none;
    SecInvalidateHandle(&none);
    return none;
  }
  static bool isValid(pointer h) noexcept { return SecIsValidHandle(&h); }
  static void close(pointer h) noexcept { ::DeleteSecurityContext(&h); }
};

// Output tokens that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferPolicy {
  using pointer = void*;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::FreeContextBuffer(h); }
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
