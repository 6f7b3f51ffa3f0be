// The call-site macros against the real process-wide sender.
#include "logger/log.h"

#include "capture_appender.h"

#include <gtest/gtest.h>

namespace qvl::logger {
namespace {

using testing::CaptureAppender;

// Logs one line through LOG_ERROR into an appender that stores it, then checks its text, tag and
// level. The test raises the threshold itself, because a fresh process-wide sender has threshold 0
// and writes nothing.
class LogMacroTest : public ::testing::Test {
 protected:
  void SetUp() override { GetLogSender()->appenders().AddAppender(new CaptureAppender(lines_)); }
  // Zero shows that the record gave its reference back and the creation reference was the last
  // one.
  void TearDown() override { EXPECT_EQ(ReleaseLogSender(), 0); }

  qvl::sync::CSafeData<std::vector<SLogLine>> lines_;
};

TEST_F(LogMacroTest, MixedPiecesFormOneLine) {
  GetLogSender()->SetThreshold(kLevelTrace);
  LOG_ERROR(L"Item") << L"ID-" << uint64_t(5) << L". x" << DWORD(2) << L' ' << int64_t(-7) << L' '
                     << static_cast<unsigned short>(3) << L' ' << short(-3) << L' ' << true << L' '
                     << std::string("s") << L' ' << "c" << L' ' << std::wstring(L"w") << L' ' << 2.5;
  auto lines = lines_.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"ID-5. x2 -7 3 -3 1 s c w 2.5");
  EXPECT_EQ(lines[0].tag, L"Item");
  EXPECT_EQ(lines[0].level, kLevelError);
}

}  // namespace
}  // namespace qvl::logger
