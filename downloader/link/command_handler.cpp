/*
 * Turns one command into its answer text, choosing by frame type for a stop and otherwise by the
 * first word, so letter case and trailing arguments don't matter.
 */
#include "link/command_handler.h"

#include "ipc/frame.h"

#include <cwctype>

namespace zarn {
namespace {

// The first word of a command, lower-cased, without surrounding white space.
std::wstring CommandWord(const std::wstring& text) {
  size_t start = 0;
  while (start < text.size() && std::iswspace(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !std::iswspace(text[end])) ++end;
  // "  /STOP now" gives "/stop"; blank text gives an empty word, which ends as an unknown command.
  std::wstring word = text.substr(start, end - start);
  for (auto& c : word) c = static_cast<wchar_t>(std::towlower(c));
  return word;
}

}  // namespace

CCommandHandler::CCommandHandler(CStopSignal& stop, CStatusBoard& board)
    : stop_(stop), board_(board), endReported_(qvl::sys::CreateManualEvent(false)) {}

std::wstring CCommandHandler::OnCommand(uint16_t type, const std::wstring& text) {
  const std::wstring word = CommandWord(text);
  if (type == qvl::ipc::CMD_TYPE_STOP || word == L"/stop") {
    // Raised before the wait, so the download can end meanwhile. The answer is "ok" even when the
    // wait times out.
    stop_.Raise();
    ::WaitForSingleObject(endReported_.get(), kStopAnswerWaitMs);
    return L"ok";
  }
  if (word == L"/status") return board_.Text();
  if (word == L"/version") return L"zarn " ZARN_VERSION;
  return L"unknown command";
}

}  // namespace zarn
