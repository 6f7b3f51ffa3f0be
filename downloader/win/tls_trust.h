// Decides whether a TLS server's certificate may be used for the host it was asked for: its
// chain must end at one of the system's trusted roots, or at the one extra CA that the
// TlsCaFile setting names, and the certificate must be valid now and name the host. There
// is no way to switch the check off.
//
// Owned by the download; read on the download thread only, after LoadFromRegistry.
#pragma once

#include "sys/unique_crypt.h"

#include <string>

namespace zarn {

class CTlsTrust {
 public:
  static constexpr const wchar_t* kCaFileValue = L"TlsCaFile";
  static constexpr DWORD kMaxCaFileSize = 1 << 20;

  // Reads the REG_SZ TlsCaFile under the downloader's registry key and loads the CA it
  // names. 0 when the value is absent or the CA was loaded, else the Win32 or CryptoAPI
  // error of reading or decoding it.
  DWORD LoadFromRegistry();
  // Loads one CA certificate from a PEM or DER file.
  DWORD LoadCaFile(const std::wstring& path);
  bool hasExtraCa() const { return ca_.valid(); }

  // 0 when the server's certificate is good for host, else the chain building error or
  // the policy status (CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED, CERT_E_CN_NO_MATCH, ...).
  DWORD Verify(PCCERT_CONTEXT server, const std::wstring& host) const;

 private:
  // True when the chain's root is byte for byte the extra CA.
  bool EndsAtExtraCa(PCCERT_CHAIN_CONTEXT chain) const;

  qvl::sys::UniqueCertContext ca_;
};

}  // namespace zarn
