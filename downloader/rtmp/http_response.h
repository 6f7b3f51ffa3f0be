// An HTTP/1.x response read as it arrives, for the HTTP tunnel (RTMPT). Everything comes from
// the network, so memory is bounded whatever it says: one line at a time (kMaxLineBytes), at
// most kMaxHeaderLines header or trailer lines, and the body is never held here: Parse hands
// out pieces of the caller's input as it finds them.
//
//   HTTP/1.1 200 OK\r\n                       status line (1xx answers are skipped whole)
//   Content-Length: 12\r\n                    or Transfer-Encoding: chunked, or neither: the
//   Connection: close\r\n                     body runs to the connection's end
//   \r\n
//   body                                      length-delimited:  12 bytes
//                                             chunked:           1a[;ext]\r\n <26 bytes>\r\n
//                                                                ... 0\r\n [trailer lines] \r\n
//
// Portable, no I/O. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

class CHttpResponseParser {
 public:
  static constexpr size_t kMaxLineBytes = 8192;
  static constexpr size_t kMaxHeaderLines = 100;
  static constexpr int kMaxChunkSizeDigits = 15;  // below 2^60: no overflow however it is summed

  enum class EStatus {
    kNeedMore,   // all input taken, the response goes on
    kBody,       // body bytes found: [body, body + bodySize) inside the input
    kDone,       // the response is complete; input after it was not taken
    kMalformed,  // not an HTTP response, or a line or header out of bounds
  };

  // Ready for a new response (head: the request was HEAD, so no body follows the header).
  void Reset(bool head = false);

  // Takes input from data, at most maxBody body bytes per call. used: how many input bytes were
  // taken (body included); call again with the rest until kNeedMore.
  EStatus Parse(const uint8_t* data, size_t size, size_t maxBody, size_t& used, const uint8_t*& body, size_t& bodySize);

  // The connection ended: kDone when the body runs to the end, kMalformed when the response was cut.
  EStatus OnConnectionClosed();

  bool headerDone() const { return state_ > EState::kHeader; }
  bool done() const { return state_ == EState::kDone; }
  bool started() const { return started_; }
  int status() const { return status_; }
  // The connection may carry another request once this response is done.
  bool keepAlive() const { return keepAlive_ && state_ != EState::kUntilClose; }
  // The value of a Proxy-Authenticate header, its first one, cut at kMaxLineBytes.
  const std::string& proxyAuthenticate() const { return proxyAuthenticate_; }
  // The value of a Location header (a redirect's target), its first one, cut likewise.
  const std::string& location() const { return location_; }

 private:
  enum class EState {
    kStatus,
    kHeader,
    kLength,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailer,
    kUntilClose,
    kDone,
    kFailed
  };

  // Collects one line ending in LF (CR before it dropped); true when the line is complete.
  bool TakeLine(const uint8_t* data, size_t size, size_t& used, bool& tooLong);
  bool OnStatusLine();
  bool OnHeaderLine();
  bool OnHeaderEnd();
  bool OnChunkSizeLine();
  EStatus Fail();

  EState state_ = EState::kStatus;
  std::string line_;
  size_t headerLines_ = 0;
  int status_ = 0;
  bool head_ = false;
  bool started_ = false;
  bool http10_ = false;
  bool keepAlive_ = true;
  bool chunked_ = false;
  bool hasLength_ = false;
  uint64_t length_ = 0;  // body bytes, or the current chunk's, still to come
  std::string proxyAuthenticate_;
  std::string location_;
};

}  // namespace zarn
