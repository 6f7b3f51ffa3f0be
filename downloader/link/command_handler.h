// What the downloader does with the commands on its command pipe (command thread):
//
//   type 3 "/stop", or "/stop" as a custom command: raise the stop flag, then hold the
//     answer until the stopped report has gone out (at most kStopAnswerWaitMs), so the
//     library hears "stopped" before its stop call returns;
//   custom (10000) "/status": the download's state and figures (CStatusBoard::Text);
//   custom "/version": "zarn <version>";
//   anything else: "unknown command".
#pragma once

#include "link/command_server.h"
#include "link/status_board.h"

#include "sys/unique_handle.h"

#include "link/stop_signal.h"

namespace zarn {

class CCommandHandler : public ICommandHandler {
 public:
  static constexpr uint32_t kStopAnswerWaitMs = 400;

  CCommandHandler(CStopSignal& stop, CStatusBoard& board);

  std::wstring OnCommand(uint16_t type, const std::wstring& text) override;
  // Called by the main thread once the end report is out.
  void EndReported() { ::SetEvent(endReported_.get()); }

 private:
  CStopSignal& stop_;
  CStatusBoard& board_;
  qvl::sys::UniqueHandle endReported_;
};

}  // namespace zarn
