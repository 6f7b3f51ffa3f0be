#include "win/swf_fetch.h"

#include "rtmp/http_response.h"
#include "win/proxy_connection.h"
#include "win/tcp_connection.h"
#include "win/tls_connection.h"

#include "sys/win.h"

#include <vector>

namespace zarn {
namespace {

constexpr size_t kReadSize = 64 * 1024;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsResolveError(int code) {
  return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_RECOVERY || code == WSANO_DATA;
}

// A failure of the connection itself, coded as the RTMP connection's would be.
SOutcome ConnectionFailure(EIoResult result, int error) {
  const uint32_t code = static_cast<uint32_t>(error);
  switch (result) {
    case EIoResult::kStopped:
      return SOutcome::Stopped();
    case EIoResult::kTlsHandshake:
      return SOutcome::Failed(kFailTlsHandshake, code);
    case EIoResult::kTlsCertificate:
      return SOutcome::Failed(kFailCertificate, code);
    case EIoResult::kTlsTooLarge:
      return SOutcome::Failed(kFailLimit, kLimitTlsMessage);
    case EIoResult::kTlsRecord:
      return SOutcome::Failed(kFailTlsRecord, code);
    case EIoResult::kProxy:
      return SOutcome::Failed(kFailProxy, code);
    case EIoResult::kTimeout:
      return SOutcome::Failed(kFailSwfVerify, kSwfDetailTimeout);
    default:
      return SOutcome::Failed(IsResolveError(error) ? kFailResolve : kFailConnect, code);
  }
}

}  // namespace

SOutcome CSwfFetch::Run(const SHttpUrl& url, Sha256Digest& hash, uint32_t& size) {
  SHttpUrl at = url;
  for (int redirects = 0;; ++redirects) {
    if (redirects > kMaxRedirects) return SOutcome::Failed(kFailSwfVerify, kSwfDetailRedirects);
    CSwfDigest digest;
    bool redirected = false;
    SHttpUrl next;
    const SOutcome got = Get(at, digest, redirected, next);
    if (got.end != EEnd::kCompleted) return got;
    if (!redirected) {
      const ESwfDetail finished = digest.Finish();
      if (finished != kSwfDetailNone) return SOutcome::Failed(kFailSwfVerify, finished);
      hash = digest.hash();
      size = digest.size();
      return SOutcome::Completed();
    }
    at = next;
  }
}

std::unique_ptr<IByteStream> CSwfFetch::MakeConnection(const SHttpUrl& url) const {
  std::unique_ptr<IByteStream> stream;
  if (proxy_ != nullptr && url.secure) {
    stream.reset(new CProxyConnection(stop_, *proxy_));
  } else {
    stream.reset(new CTcpConnection(stop_));
  }
  if (url.secure) stream.reset(new CTlsConnection(stop_, trust_, std::move(stream)));
  return stream;
}

SOutcome CSwfFetch::Get(const SHttpUrl& url, CSwfDigest& digest, bool& redirected, SHttpUrl& next) {
  std::unique_ptr<IByteStream> connection = MakeConnection(url);
  const bool viaProxy = proxy_ != nullptr && !url.secure;
  const EIoResult connected = viaProxy ? connection->Connect(proxy_->host, proxy_->port, timeoutMs_)
                                       : connection->Connect(url.host, url.port, timeoutMs_);
  if (connected != EIoResult::kOk) return ConnectionFailure(connected, connection->error());
  const std::string request = GetRequest(url, viaProxy ? proxy_ : nullptr);
  const EIoResult sent =
      connection->SendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size(), timeoutMs_);
  if (sent != EIoResult::kOk) return ConnectionFailure(sent, connection->error());
  const SOutcome answer = ReadAnswer(*connection, url, digest, redirected, next);
  connection->Close();
  return answer;
}

// Each read waits at most the server time-out: a slow server is fine, a silent one is not.
SOutcome CSwfFetch::ReadAnswer(IByteStream& connection, const SHttpUrl& url, CSwfDigest& digest, bool& redirected,
                               SHttpUrl& next) {
  const bool viaProxy = proxy_ != nullptr && !url.secure;
  CHttpResponseParser answer;
  answer.Reset();
  std::vector<uint8_t> buffer(kReadSize);
  uint64_t bodyBytes = 0;
  for (;;) {
    size_t got = 0;
    const EIoResult read = connection.Receive(buffer.data(), buffer.size(), timeoutMs_, got);
    CHttpResponseParser::EStatus status = CHttpResponseParser::EStatus::kNeedMore;
    if (read == EIoResult::kClosed) {
      status = answer.OnConnectionClosed();
      if (status == CHttpResponseParser::EStatus::kMalformed) {
        return SOutcome::Failed(kFailSwfVerify, answer.headerDone() ? kSwfDetailTruncated : kSwfDetailMalformedHttp);
      }
    } else if (read != EIoResult::kOk) {
      return ConnectionFailure(read, connection.error());
    }
    size_t offset = 0;
    while (!answer.done() && offset < got) {
      size_t used = 0;
      const uint8_t* body = nullptr;
      size_t bodySize = 0;
      status = answer.Parse(buffer.data() + offset, got - offset, buffer.size(), used, body, bodySize);
      offset += used;
      if (status == CHttpResponseParser::EStatus::kMalformed)
        return SOutcome::Failed(kFailSwfVerify, kSwfDetailMalformedHttp);
      if (answer.headerDone() && (answer.status() < 200 || answer.status() > 299)) {
        if (viaProxy && answer.status() == 407) return SOutcome::Failed(kFailProxy, 407);
        if (!IsRedirect(answer.status()))
          return SOutcome::Failed(kFailSwfVerify, static_cast<uint32_t>(answer.status()));
        if (!FollowLocation(url, answer.location(), next)) return SOutcome::Failed(kFailSwfVerify, kSwfDetailRedirects);
        redirected = true;
        return SOutcome::Completed();
      }
      if (status == CHttpResponseParser::EStatus::kBody) {
        bodyBytes += bodySize;
        if (bodyBytes > CSwfDigest::kMaxBytes) return SOutcome::Failed(kFailSwfVerify, kSwfDetailTooLarge);
        const ESwfDetail added = digest.Add(body, bodySize);
        if (added != kSwfDetailNone) return SOutcome::Failed(kFailSwfVerify, added);
      }
    }
    // The last body bytes may end the answer in the same call: a server that keeps the
    // connection open sends nothing more.
    if (answer.done()) return SOutcome::Completed();
  }
}

}  // namespace zarn
