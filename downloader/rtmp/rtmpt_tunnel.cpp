#include "rtmp/rtmpt_tunnel.h"

#include <utility>

namespace zarn {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;

const char* CommandName(ERtmptCommand command) {
  switch (command) {
    case ERtmptCommand::kIdent:
      return "fcs";
    case ERtmptCommand::kOpen:
      return "open";
    case ERtmptCommand::kSend:
      return "send";
    case ERtmptCommand::kIdle:
      return "idle";
    case ERtmptCommand::kClose:
      return "close";
  }
  return "idle";
}

}  // namespace

CRtmptTunnel::CRtmptTunnel(std::string host, std::string target, std::string headers)
    : host_(std::move(host)), target_(std::move(target)), headers_(std::move(headers)) {}

bool CRtmptTunnel::IsValidSessionId(const std::string& id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  for (char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_' && c != '.') return false;
  }
  return id != "." && id != "..";
}

std::string CRtmptTunnel::RequestHead(ERtmptCommand command, size_t bodySize) {
  command_ = command;
  intervalTaken_ = false;
  answerHadData_ = false;
  pendingId_.clear();
  idTooLong_ = false;
  std::string path;
  if (command == ERtmptCommand::kIdent) {
    path = "/fcs/ident2";
  } else if (command == ERtmptCommand::kOpen) {
    path = "/open/1";
  } else {
    path = std::string("/") + CommandName(command) + "/" + session_ + "/" + std::to_string(++sequence_);
  }
  return "POST " + target_ + path +
         " HTTP/1.1\r\n"
         "Host: " +
         host_ +
         "\r\n"
         "User-Agent: Shockwave Flash\r\n"
         "Content-Type: application/x-fcs\r\n"
         "Cache-Control: no-cache\r\n"
         "Connection: Keep-Alive\r\n" +
         headers_ + "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
}

void CRtmptTunnel::OnAnswerBody(const uint8_t* data, size_t size, size_t& offset) {
  offset = size;
  if (size == 0) return;
  switch (command_) {
    case ERtmptCommand::kIdent:
      return;
    case ERtmptCommand::kOpen: {
      const size_t room = kMaxSessionIdBytes + 2 - pendingId_.size();
      if (size > room) idTooLong_ = true;
      pendingId_.append(reinterpret_cast<const char*>(data), size < room ? size : room);
      return;
    }
    default:
      offset = 0;
      if (!intervalTaken_) {
        intervalTaken_ = true;
        interval_ = data[0];
        offset = 1;
      }
      if (offset < size) answerHadData_ = true;
      return;
  }
}

ERtmptAnswer CRtmptTunnel::OnAnswerDone(int status) {
  switch (command_) {
    case ERtmptCommand::kIdent:
      return ERtmptAnswer::kOk;
    case ERtmptCommand::kOpen: {
      if (status != kStatusOk) return ERtmptAnswer::kHttpStatus;
      std::string id = pendingId_;
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
      if (idTooLong_ || !IsValidSessionId(id)) return ERtmptAnswer::kBadSession;
      session_ = id;
      sequence_ = 0;
      return ERtmptAnswer::kOk;
    }
    default:
      if (status == kStatusNotFound) return ERtmptAnswer::kSessionGone;
      if (status != kStatusOk) return ERtmptAnswer::kHttpStatus;
      if (answerHadData_) {
        pollDelayMs_ = 0;
      } else if (command_ == ERtmptCommand::kSend) {
        pollDelayMs_ = kFirstIdleMs;  // an answer to what was just sent is near
      } else {
        pollDelayMs_ = pollDelayMs_ == 0 ? kFirstIdleMs : pollDelayMs_ * 2;
        if (pollDelayMs_ > kMaxIdleMs) pollDelayMs_ = kMaxIdleMs;
      }
      return ERtmptAnswer::kOk;
  }
}

}  // namespace zarn
