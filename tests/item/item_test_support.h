// Small helpers shared by the item tests.
#pragma once

#include "item/download_item.h"
#include "log_capture.h"
#include "recording_callback.h"

#include <gtest/gtest.h>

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

// An item that is never run, with the recording fake as both callbacks and the log captured.
template <uint64_t Id>
class ItemRequestTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kId = Id;

  void SetUp() override {
    CLogCapture::Install();
    CLogCapture::Clear();
    item.setDownloadCallback(&callback);
    item.setSendRtmpCallback(&callback);
  }

  CRecordingCallback callback;
  qvl::item::CDownloadItem item{Id};
};

}  // namespace qvl::itemtest
