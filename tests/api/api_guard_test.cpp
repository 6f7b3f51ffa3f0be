// The exported functions linked straight into a program: the library is never attached, so
// there is no engine and every function but the plug-in check answers 101.
#include "zarnlib.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(ExportGuards, WithoutAnEngineEveryFunctionAnswersNoEngine) {
  uint64_t id = 0;
  uint8_t flag = 0;
  uint32_t number = 0;
  float value = 0;
  double duration = 0;
  wchar_t buffer[8];
  uint32_t capacity = 8;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"start", [] { return hrtmp_start(); }},
      {"stop", [] { return hrtmp_stop(); }},
      {"startDownload", [&] { return hrtmp_startDownload(&id, L"x", L"rtmp://h/a", L"t", L"o.flv", 0); }},
      {"pauseDownload", [] { return hrtmp_pauseDownload(1); }},
      {"stopDownload", [] { return hrtmp_stopDownload(1); }},
      {"stopDownloadAll", [] { return hrtmp_stopDownloadAll(); }},
      {"existsDownload", [&] { return hrtmp_existsDownload(1, &flag); }},
      {"downloadCount", [&] { return hrtmp_downloadCount(&number); }},
      {"downloadIdAt", [&] { return hrtmp_downloadIdAt(0, &id); }},
      {"getDownloadUrl", [&] { return hrtmp_getDownloadUrl(1, buffer, &capacity); }},
      {"getDownloadTitle", [&] { return hrtmp_getDownloadTitle(1, buffer, &capacity); }},
      {"getDownloadOutput", [&] { return hrtmp_getDownloadOutput(1, buffer, &capacity); }},
      {"getDownloadDuration", [&] { return hrtmp_getDownloadDuration(1, &duration); }},
      {"isDownloadComplete", [&] { return hrtmp_isDownloadComplete(1, &flag); }},
      {"getDownloadState", [&] { return hrtmp_getDownloadState(1, &number); }},
      {"getDownloadProgress", [&] { return hrtmp_getDownloadProgress(1, &value); }},
      {"getDownloadElapsedTime", [&] { return hrtmp_getDownloadElapsedTime(1, &value); }},
      {"getDownloadSpeed", [&] { return hrtmp_getDownloadSpeed(1, &value); }},
      {"setDownloadCallback", [] { return hrtmp_setDownloadCallback(nullptr); }},
      {"setDownloadCallbackFunctions",
       [] {
         return hrtmp_setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
       }},
      {"setSendRtmpPacketCallback", [] { return hrtmp_setSendRtmpPacketCallback(nullptr); }},
      {"setSendRtmpPacketCallbackFunctions", [] { return hrtmp_setSendRtmpPacketCallbackFunctions(nullptr); }},
      {"sendCmd2Item", [] { return hrtmp_sendCmd2Item(1, L"x"); }},
      {"sendCmd", [] { return hrtmp_sendCmd(L"x"); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), HRTMP_E_NO_ENGINE) << name;
  EXPECT_EQ(id, 0u) << "nothing was written";

  EXPECT_EQ(hrtmp_is3rdPluginInstalled(nullptr), HRTMP_E_INVALID_ARG);
  flag = 7;
  EXPECT_EQ(hrtmp_is3rdPluginInstalled(&flag), HRTMP_OK) << "the plug-in check needs no engine";
  EXPECT_EQ(flag, 0);
}

}  // namespace
