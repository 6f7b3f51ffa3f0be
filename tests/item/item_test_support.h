// Small helpers shared by the item tests.
#pragma once

#include "item/download_item.h"

#include <cstdint>
#include <string>

namespace qvl::itemtest {

struct SReply {
  bool answered = false;
  uint16_t type = 0;
  std::wstring text;
};

// Hands one request to the item as its server thread would.
inline SReply sendRequest(qvl::item::CDownloadItem& item, uint16_t type, const std::wstring& text) {
  SReply reply;
  reply.answered = item.onPipeRequest(1, type, text, reply.type, reply.text);
  return reply;
}

// "ID-<id>" followed by the text: how every item log line begins.
inline std::wstring itemLine(uint64_t id, const std::wstring& text) { return L"ID-" + std::to_wstring(id) + text; }

}  // namespace qvl::itemtest
