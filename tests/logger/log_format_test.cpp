// The hand-written number formatting of a log line against the run-time's printf forms.
#include "logger/log_format.h"

#include "log_file_support.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace qvl::logger {
namespace {

using testing::TimeOfDay;

std::wstring Printf04li(uint32_t id) {
  wchar_t text[32] = {};
  swprintf_s(text, 32, L"%04li", static_cast<long>(id));
  return text;
}

TEST(LogFormatTest, IdsPrintAsPercent04li) {
  // Ids of 2^31 and more come out as the negative numbers "%04li" makes of them.
  const uint32_t ids[] = {0, 7, 42, 999, 1000, 9999, 10000, 123456, 2147483647u, 2147483648u, 4294967295u, 4294967200u};
  for (uint32_t id : ids) {
    SLogLine line;
    line.processId = id;
    line.threadId = id;
    std::wstring text;
    FormatLine(line, text);
    const std::wstring expected = Printf04li(id);
    EXPECT_EQ(text.substr(text.find(L"] [", 1) + 3), L"ERROR] [" + expected + L"] [" + expected + L"] [] ") << id;
  }
}

TEST(LogFormatTest, TimeOfDayPrintsAsPercent02iAndPercent03i) {
  const WORD times[][4] = {{0, 0, 0, 0}, {9, 5, 3, 42}, {10, 10, 10, 100}, {23, 59, 59, 999}, {12, 0, 7, 5}};
  for (const auto& t : times) {
    wchar_t expected[32] = {};
    swprintf_s(expected, 32, L"%02i:%02i:%02i:%03i", t[0], t[1], t[2], t[3]);
    EXPECT_EQ(FormatTime(TimeOfDay(t[0], t[1], t[2], t[3])), expected) << expected;
  }
}

}  // namespace
}  // namespace qvl::logger
