#include "rtmp/http_response.h"

#include <cctype>
#include <cstring>

namespace zarn {
namespace {

std::string Lower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// Whether a comma-separated header value holds token (values compared without case).
bool HasToken(const std::string& value, const char* token) {
  const std::string lower = Lower(value);
  size_t start = 0;
  for (;;) {
    const size_t comma = lower.find(',', start);
    if (Trim(lower.substr(start, comma - start)) == token) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Whether text can begin a status line ("HTTP/1." so far, in full or in part).
bool StatusLinePrefix(const std::string& text) {
  static const char kPrefix[] = "HTTP/1.";
  const size_t compared = text.size() < sizeof kPrefix - 1 ? text.size() : sizeof kPrefix - 1;
  return text.compare(0, compared, kPrefix, compared) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void CHttpResponseParser::Reset(bool head) {
  *this = CHttpResponseParser();
  head_ = head;
}

CHttpResponseParser::EStatus CHttpResponseParser::Fail() {
  state_ = EState::kFailed;
  line_.clear();
  return EStatus::kMalformed;
}

bool CHttpResponseParser::TakeLine(const uint8_t* data, size_t size, size_t& used, bool& tooLong) {
  const void* found = size > 0 ? std::memchr(data, '\n', size) : nullptr;
  const size_t take = found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - data) + 1 : size;
  used = take;
  const size_t textBytes = found != nullptr ? take - 1 : take;
  if (line_.size() + textBytes > kMaxLineBytes) {
    tooLong = true;
    return false;
  }
  line_.append(reinterpret_cast<const char*>(data), textBytes);
  if (found == nullptr) return false;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

// "HTTP/1.1 200 OK": the version, three digits, a reason we do not read.
bool CHttpResponseParser::OnStatusLine() {
  if (line_.size() < 12 || line_.compare(0, 7, "HTTP/1.") != 0 || line_[8] != ' ') return false;
  if (line_[7] != '0' && line_[7] != '1') return false;
  http10_ = line_[7] == '0';
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line_[i] < '0' || line_[i] > '9') return false;
    status = status * 10 + (line_[i] - '0');
  }
  if (line_.size() > 12 && line_[12] != ' ') return false;
  status_ = status;
  keepAlive_ = !http10_;
  return status >= 100;
}

bool CHttpResponseParser::OnHeaderLine() {
  if (++headerLines_ > kMaxHeaderLines) return false;
  const size_t colon = line_.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = Lower(line_.substr(0, colon));
  const std::string value = Trim(line_.substr(colon + 1));
  if (name == "content-length") {
    if (value.empty() || value.size() > 18) return false;
    uint64_t length = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (hasLength_ && length != length_) return false;
    hasLength_ = true;
    length_ = length;
  } else if (name == "transfer-encoding") {
    chunked_ = HasToken(value, "chunked");
    if (!chunked_) return false;  // no other coding is sent to a client that asked for none
  } else if (name == "connection") {
    if (HasToken(value, "close")) keepAlive_ = false;
    if (HasToken(value, "keep-alive")) keepAlive_ = keepAlive_ || http10_;
  } else if (name == "proxy-authenticate" && proxyAuthenticate_.empty()) {
    proxyAuthenticate_ = value;
  } else if (name == "location" && location_.empty()) {
    location_ = value;
  }
  return true;
}

bool CHttpResponseParser::OnHeaderEnd() {
  // An interim answer (100 Continue): the real one follows.
  if (status_ >= 100 && status_ < 200) {
    const bool head = head_;
    Reset(head);
    started_ = true;
    return true;
  }
  const bool noBody = head_ || status_ == 204 || status_ == 304;
  if (noBody) {
    state_ = EState::kDone;
  } else if (chunked_) {
    state_ = EState::kChunkSize;
  } else if (hasLength_) {
    state_ = length_ == 0 ? EState::kDone : EState::kLength;
  } else {
    state_ = EState::kUntilClose;
  }
  return true;
}

// "1a;name=value": hex digits, extensions ignored.
bool CHttpResponseParser::OnChunkSizeLine() {
  uint64_t size = 0;
  int digits = 0;
  for (char c : line_) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    if (++digits > kMaxChunkSizeDigits) return false;
    size = size * 16 + static_cast<uint64_t>(digit);
  }
  if (digits == 0) return false;
  const char after = static_cast<size_t>(digits) < line_.size() ? line_[static_cast<size_t>(digits)] : ';';
  if (after != ';' && after != ' ' && after != '\t') return false;
  length_ = size;
  headerLines_ = 0;
  state_ = size == 0 ? EState::kTrailer : EState::kChunkData;
  return true;
}

CHttpResponseParser::EStatus CHttpResponseParser::Parse(const uint8_t* data, size_t size, size_t maxBody, size_t& used,
                                                        const uint8_t*& body, size_t& bodySize) {
  used = 0;
  body = nullptr;
  bodySize = 0;
  while (used < size || state_ == EState::kDone || state_ == EState::kFailed) {
    const uint8_t* at = data + used;
    const size_t left = size - used;
    switch (state_) {
      case EState::kDone:
        return EStatus::kDone;
      case EState::kFailed:
        return EStatus::kMalformed;
      case EState::kLength:
      case EState::kChunkData:
      case EState::kUntilClose: {
        if (maxBody == 0) return EStatus::kNeedMore;  // no room: the caller comes back
        uint64_t take = left < maxBody ? left : maxBody;
        if (state_ != EState::kUntilClose && take > length_) take = length_;
        body = at;
        bodySize = static_cast<size_t>(take);
        used += bodySize;
        if (state_ != EState::kUntilClose) {
          length_ -= take;
          if (length_ == 0) state_ = state_ == EState::kLength ? EState::kDone : EState::kChunkEnd;
        }
        return EStatus::kBody;
      }
      case EState::kStatus:
      case EState::kHeader:
      case EState::kChunkSize:
      case EState::kChunkEnd:
      case EState::kTrailer: {
        started_ = true;
        size_t taken = 0;
        bool tooLong = false;
        const bool complete = TakeLine(at, left, taken, tooLong);
        if (tooLong) return Fail();
        used += taken;
        // What does not begin as a status line is refused at once, not when a line is full.
        if (state_ == EState::kStatus && !StatusLinePrefix(line_)) return Fail();
        if (!complete) break;
        bool ok = true;
        switch (state_) {
          case EState::kStatus:
            ok = OnStatusLine();
            if (ok) state_ = EState::kHeader;
            break;
          case EState::kHeader:
            ok = line_.empty() ? OnHeaderEnd() : OnHeaderLine();
            break;
          case EState::kChunkSize:
            ok = OnChunkSizeLine();
            break;
          case EState::kChunkEnd:
            ok = line_.empty();
            state_ = EState::kChunkSize;
            break;
          default:  // kTrailer: lines up to an empty one, each like a header and not kept
            if (line_.empty()) {
              state_ = EState::kDone;
            } else {
              ok = ++headerLines_ <= kMaxHeaderLines;
            }
            break;
        }
        line_.clear();
        if (!ok) return Fail();
        break;
      }
    }
  }
  return EStatus::kNeedMore;
}

CHttpResponseParser::EStatus CHttpResponseParser::OnConnectionClosed() {
  if (state_ == EState::kUntilClose || state_ == EState::kDone) {
    state_ = EState::kDone;
    return EStatus::kDone;
  }
  return Fail();
}

}  // namespace zarn
