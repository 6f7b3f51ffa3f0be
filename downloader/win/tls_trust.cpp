/*
 * Loads an optional extra CA certificate and judges server certificates with the Windows chain
 * engine. Loading goes from the registry value to a file path, then file bytes, DER and finally
 * the certificate context kept in ca_. Verify builds a chain, compares its root with ca_, and
 * passes the result through two gates: the chain's own error bits, then the SSL policy, which also
 * checks the host name. Both gates relax only the unknown-root error, and only on an exact match
 * with ca_. Status codes are 0 for success, otherwise a Win32 or CryptoAPI error.
 */
#include "win/tls_trust.h"

#include "sys/config.h"

#include <cstring>
#include <vector>

namespace zarn {
namespace {

constexpr DWORD kIgnoreUnknownCa = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA of wininet.h

DWORD ReadWholeFile(const std::wstring& path, DWORD limit, std::vector<BYTE>& bytes) {
  qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return ::GetLastError();
  // Checked before the buffer is sized, so the limit also bounds the allocation. With a limit of
  // 1048576, a file of exactly that size passes and one byte more is refused, as is an empty file.
  if (size.QuadPart <= 0 || size.QuadPart > limit) return ERROR_INVALID_DATA;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return ::GetLastError();
  if (read != bytes.size()) return ERROR_HANDLE_EOF;
  return 0;
}

// PEM ("-----BEGIN CERTIFICATE-----" and base64) becomes DER; anything else is taken as DER.
DWORD PemToDer(std::vector<BYTE>& bytes) {
  static const char kBegin[] = "-----BEGIN";
  const std::string text(bytes.begin(), bytes.end());
  if (text.find(kBegin) == std::string::npos) return 0;
  DWORD size = 0;
  // With a null output buffer the call only reports the decoded size; the second call below does
  // the decoding.
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    return ::GetLastError();
  }
  bytes.assign(size, 0);
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, bytes.data(),
                              &size, nullptr, nullptr)) {
    return ::GetLastError();
  }
  bytes.resize(size);
  return 0;
}

// The chain's own verdict, as the status the SSL policy gives for it on Windows. Checked
// before the policy because Wine's policy passes a chain that ends at no root at all.
DWORD ChainStatus(PCCERT_CHAIN_CONTEXT chain, bool extraRoot) {
  DWORD errors = chain->TrustStatus.dwErrorStatus;
  // Example: an expired chain ending at the extra CA has untrusted root (0x20) and not time valid
  // (0x1) set, 0x21 in all. Clearing 0x20 leaves 0x1, so the result is CERT_E_EXPIRED rather than
  // 0.
  if (extraRoot) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  // Verify requests no revocation check, so an unknown revocation status does not count as an
  // error; an explicit revoked bit still does.
  errors &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (errors == 0) return 0;
  // Several bits can be set at once and the first match decides the code returned, so the order
  // sets which error is reported.
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) return static_cast<DWORD>(CERT_E_CHAINING);
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (errors & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  // An error bit not listed above still fails the chain.
  return static_cast<DWORD>(CERT_E_CHAINING);
}

}  // namespace

DWORD CTlsTrust::LoadFromRegistry() {
  qvl::sys::UniqueRegKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
  wchar_t path[MAX_PATH * 2] = {};
  DWORD type = 0;
  DWORD size = sizeof path - sizeof(wchar_t);  // room for a terminator the value may lack
  const LONG result = ::RegQueryValueExW(key.get(), kCaFileValue, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
  if (result == ERROR_FILE_NOT_FOUND) return 0;
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  // path holds 520 characters and at most 1038 bytes are read, so the index is at most 519, the
  // last element. A longer value has already returned an error above.
  path[size / sizeof(wchar_t)] = L'\0';
  if (path[0] == L'\0') return 0;
  return LoadCaFile(path);
}

DWORD CTlsTrust::LoadCaFile(const std::wstring& path) {
  std::vector<BYTE> bytes;
  if (const DWORD error = ReadWholeFile(path, kMaxCaFileSize, bytes)) return error;
  if (const DWORD error = PemToDer(bytes)) return error;
  // Replaces any CA loaded earlier; if the bytes do not parse, ca_ ends up empty.
  ca_.reset(::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes.data(),
                                           static_cast<DWORD>(bytes.size())));
  return ca_ ? 0 : ::GetLastError();
}

bool CTlsTrust::EndsAtExtraCa(PCCERT_CHAIN_CONTEXT chain) const {
  if (!ca_ || chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->cElement == 0) return false;
  // Elements run from the server's certificate at index 0 up to the root, so the last one is
  // compared.
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // The whole encoding, not issuer and serial: a look-alike root must not pass.
  return root->cbCertEncoded == ca_.get()->cbCertEncoded &&
         std::memcmp(root->pbCertEncoded, ca_.get()->pbCertEncoded, root->cbCertEncoded) == 0;
}

DWORD CTlsTrust::Verify(PCCERT_CONTEXT server, const std::wstring& host) const {
  // The chain may use what the server sent along and, when configured, the extra CA.
  qvl::sys::UniqueCertStore candidates;
  // Chain building takes one additional store, so with an extra CA both sources are merged into a
  // memory store. Being in it only makes a certificate available as a link; it does not make it
  // trusted.
  HCERTSTORE additional = server->hCertStore;
  if (ca_) {
    candidates.reset(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!candidates) return ::GetLastError();
    ::CertAddCertificateContextToStore(candidates.get(), ca_.get(), CERT_STORE_ADD_ALWAYS, nullptr);
    PCCERT_CONTEXT sent = nullptr;
    // Each call frees the context passed in, so the loop has nothing to release.
    while ((sent = ::CertEnumCertificatesInStore(server->hCertStore, sent)) != nullptr) {
      ::CertAddCertificateContextToStore(candidates.get(), sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    additional = candidates.get();
  }

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  // Any one of the three usages is enough.
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = ARRAYSIZE(usages);
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  qvl::sys::UniqueCertChain chain;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(nullptr, server, nullptr, additional, &chainPara, 0, nullptr, &built)) {
    return ::GetLastError();
  }
  chain.reset(built);

  // An unknown root is forgiven only when it is the configured CA; time and name still count.
  const bool extraRoot = EndsAtExtraCa(chain.get());
  if (const DWORD status = ChainStatus(chain.get(), extraRoot)) return status;
  // The policy structure takes a non-const string pointer, hence the local copy, which must live
  // until the policy call returns.
  std::wstring name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = extraRoot ? kIgnoreUnknownCa : 0;
  ssl.pwszServerName = &name[0];
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.dwFlags = extraRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policyPara.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the policy could be evaluated; the verdict on the
  // certificate is in status.dwError.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara, &status)) {
    return ::GetLastError();
  }
  return status.dwError;
}

}  // namespace zarn
