// swfverify=: fetches the player file over HTTP or HTTPS and digests it as it arrives
// (CSwfDigest), so the session can answer SWF verification with its hash and size.
//
//   connect: TCP, or the proxy's CONNECT (https://), TLS for https://; a plain http:// URL
//            through a proxy goes to the proxy as an absolute URI (the RTMP connection's rules)
//   GET -> 2xx: the body, into the digest (at most CSwfDigest::kMaxBytes of it)
//       -> 301, 302, 303, 307, 308 with a Location: the same from there, kMaxRedirects times
//       -> anything else: kFailSwfVerify with the status (the proxy's 407: kFailProxy)
//
// Every wait is bounded by the server time-out and gives way to the stop flag. Download
// thread only.
#pragma once

#include "base/outcome.h"
#include "rtmp/http_proxy.h"
#include "rtmp/http_url.h"
#include "rtmp/swf_digest.h"
#include "win/byte_stream.h"
#include "win/tls_trust.h"

#include "link/stop_signal.h"

#include <atomic>
#include <memory>

namespace zarn {

class CSwfFetch {
 public:
  static constexpr int kMaxRedirects = 5;

  // proxy: null for a direct connection; it and trust outlive the fetch.
  CSwfFetch(const CStopSignal& stop, const CTlsTrust& trust, const SHttpProxy* proxy, uint32_t timeoutMs)
      : stop_(stop), trust_(trust), proxy_(proxy), timeoutMs_(timeoutMs) {}

  // Completed with hash and size set, or the failure.
  SOutcome Run(const SHttpUrl& url, Sha256Digest& hash, uint32_t& size);

 private:
  std::unique_ptr<IByteStream> MakeConnection(const SHttpUrl& url) const;
  // One request. Completed with redirected false: the body is in digest; with redirected
  // true: next holds where the answer leads.
  SOutcome Get(const SHttpUrl& url, CSwfDigest& digest, bool& redirected, SHttpUrl& next);
  SOutcome ReadAnswer(IByteStream& connection, const SHttpUrl& url, CSwfDigest& digest, bool& redirected,
                      SHttpUrl& next);

  const CStopSignal& stop_;
  const CTlsTrust& trust_;
  const SHttpProxy* proxy_;
  uint32_t timeoutMs_;
};

}  // namespace zarn
