// The exported functions linked straight into a program: the library is never attached, so
// there is no engine and every function but the plug-in check answers 101.
#include "zarnlib.h"

#include "sys/win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each entry pairs an export's name, printed on failure, with a call that takes no arguments. The
// lambdas capture the locals by reference, so the outputs can be inspected after the loop.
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
  // EXPECT rather than ASSERT, so one wrong answer does not hide those of the entries after it.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), HRTMP_E_NO_ENGINE) << name;
  // Both startDownload and downloadIdAt were handed &id, so a 0 here shows that neither touched
  // its output on the way out.
  EXPECT_EQ(id, 0u) << "nothing was written";

  EXPECT_EQ(hrtmp_is3rdPluginInstalled(nullptr), HRTMP_E_INVALID_ARG);
  // 7 is neither of the answers 0 and 1, so the 0 expected below must have been written by the
  // call. That 0 also relies on the plug-in not being registered on the machine running the test.
  flag = 7;
  EXPECT_EQ(hrtmp_is3rdPluginInstalled(&flag), HRTMP_OK) << "the plug-in check needs no engine";
  EXPECT_EQ(flag, 0);
}

// The codes of the guide's tables of status codes and failure values: the rows that begin
// with a number, from its "Status codes" section up to the next section after the failure
// values (with failuresOnly, of the failure values alone). The build puts the guide beside
// this program.
std::set<uint32_t> GuideCodes(bool failuresOnly = false) {
  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"host-guide.md";
  std::ifstream guide(path.c_str());
  std::set<uint32_t> codes;
  std::string line;
  bool inTables = false;
  while (std::getline(guide, line)) {
    if (line.rfind("## ", 0) == 0) {
      inTables = (line == "## Status codes" && !failuresOnly) || line == "## Failure values";
    }
    if (!inTables || line.rfind("| ", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long code = std::strtoul(line.c_str() + 2, &end, 10);
    if (end != line.c_str() + 2 && std::string(end).rfind(" |", 0) == 0) codes.insert(static_cast<uint32_t>(code));
  }
  return codes;
}

// Every code a host can meet in the guide's tables has its sentence, also without an engine;
// other codes have none.
TEST(ErrorText, EveryCodeOfTheGuidesTablesHasASentence) {
  const std::set<uint32_t> codes = GuideCodes();
  // With an empty set the loop below would pass without checking anything, so a missing guide or
  // renamed headings must fail here.
  ASSERT_GE(codes.size(), 30u) << "the guide's tables were not found";
  for (uint32_t code : codes) {
    wchar_t text[256] = {};
    // Set afresh for each code because capacity is also an output: a call whose buffer is too
    // small writes the needed size into it.
    uint32_t capacity = 256;
    ASSERT_EQ(hrtmp_getErrorText(code, text, &capacity), HRTMP_OK) << code;
    const std::wstring sentence(text);
    EXPECT_GT(sentence.size(), 5u) << code;
    EXPECT_EQ(sentence.back(), L'.') << code;
  }
  for (uint32_t unknown : {1u, 3u, 799u, 1000u, 1099u, 0xFFFFFFFFu}) {
    // The samples are only assumed to be unknown; one that the guide comes to list is skipped,
    // since the loop above already covers it.
    if (codes.count(unknown) != 0) continue;
    wchar_t text[8] = {L'x'};
    uint32_t capacity = 8;
    EXPECT_EQ(hrtmp_getErrorText(unknown, text, &capacity), HRTMP_E_NOT_FOUND) << unknown;
    EXPECT_EQ(text[0], L'x') << "untouched";
  }
}

// Every failure value of the guide's tables has its pair's sentence too, beginning with the
// code's own; a status code is no failure value.
TEST(ErrorText, EveryFailureValueOfTheGuideHasAFailureText) {
  const std::set<uint32_t> failures = GuideCodes(true);
  ASSERT_GE(failures.size(), 30u) << "the guide's failure tables were not found";
  for (uint32_t code : failures) {
    wchar_t own[256] = {}, text[512] = {};
    uint32_t ownCapacity = 256, capacity = 512;
    ASSERT_EQ(hrtmp_getErrorText(code, own, &ownCapacity), HRTMP_OK) << code;
    ASSERT_EQ(hrtmp_getFailureText(code, 0, text, &capacity), HRTMP_OK) << code;
    const std::wstring sentence(own);
    EXPECT_EQ(std::wstring(text).compare(0, sentence.size() - 1, sentence, 0, sentence.size() - 1), 0) << code;
  }
  for (uint32_t status : GuideCodes()) {
    if (failures.count(status) != 0) continue;
    wchar_t text[64] = {};
    uint32_t capacity = 64;
    EXPECT_EQ(hrtmp_getFailureText(status, 0, text, &capacity), HRTMP_E_NOT_FOUND) << status;
  }
}

TEST(ErrorText, VersionAndErrorTextNeedNoEngine) {
  // 99 marks a number that the call failed to write, which would then show up in the joined
  // version string.
  uint32_t major = 99, minor = 99, patch = 99;
  // Null for both text and capacity asks for the numbers alone; the second call below does the
  // reverse, with null for all three numbers.
  EXPECT_EQ(hrtmp_getVersion(&major, &minor, &patch, nullptr, nullptr), HRTMP_OK);
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), ZARN_VERSION);
  wchar_t text[32] = {};
  uint32_t capacity = 32;
  EXPECT_EQ(hrtmp_getVersion(nullptr, nullptr, nullptr, text, &capacity), HRTMP_OK);
  EXPECT_EQ(std::wstring(text), L"" ZARN_VERSION_WIDE);
}

}  // namespace
