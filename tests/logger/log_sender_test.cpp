// The process-wide sender, its appender set and the call-site macros.
#include "logger/log.h"

#include "capture_appender.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvl::logger {
namespace {

using testing::CaptureAppender;
using testing::CapturedLines;

constexpr DWORD kWaitMs = 10000;

// Every test starts and ends without a process-wide sender.
class LogSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(detail::g_logSender.load(), nullptr); }
  void TearDown() override {
    ReleaseLogSender();
    EXPECT_EQ(detail::g_logSender.load(), nullptr);
  }

  CLogSender* SenderWithCapture(int threshold) {
    CLogSender* sender = GetLogSender();
    sender->SetThreshold(threshold);
    sender->appenders().AddAppender(new CaptureAppender(lines_, &deleted_));
    return sender;
  }

  CapturedLines lines_;
  std::atomic<bool> deleted_{false};
};

TEST_F(LogSenderTest, ThresholdRules) {
  struct Case {
    int threshold;
    int level;
    bool enabled;
  } cases[] = {
      {0, 1, false}, {0, 6, false}, {2, 0, false}, {6, 0, false}, {1, 1, true},  {2, 1, true},
      {2, 2, true},  {2, 3, false}, {2, 6, false}, {6, 6, true},  {6, 7, false}, {4, 4, true},
  };
  CLogSender* sender = SenderWithCapture(0);
  for (const auto& c : cases) {
    sender->SetThreshold(c.threshold);
    EXPECT_EQ(sender->IsEnabled(c.level), c.enabled) << c.threshold << "/" << c.level;
    EXPECT_EQ(sender->IsLevelEnabled(c.level), c.enabled) << c.threshold << "/" << c.level;
    { CLogRec(sender, c.level, L"T") << L"x"; }
    EXPECT_EQ(lines_.get().size(), c.enabled ? 1u : 0u) << c.threshold << "/" << c.level;
    lines_.set({});
  }
}

TEST_F(LogSenderTest, FreshSenderWritesNothing) {
  CLogSender* sender = GetLogSender();
  EXPECT_EQ(GetLogSender(), sender);
  EXPECT_EQ(sender->threshold(), 0);
  for (int level = 0; level <= 7; ++level) EXPECT_FALSE(sender->IsEnabled(level)) << level;
}

TEST_F(LogSenderTest, MacrosBuildAndDeliverLines) {
  CLogSender* sender = SenderWithCapture(kLevelWarning);
  int formatted = 0;
  auto countFormat = [&formatted] { return ++formatted; };
  LOG_ERROR(L"Item") << L"ID-" << uint64_t(5) << L". x" << DWORD(2) << L' ' << int64_t(-7) << L' ' << true << L' '
                     << std::string("s") << L' ' << "c" << L' ' << std::wstring(L"w") << L' ' << 2.5 << L' ' << std::hex
                     << 255u;
  LOG_WARNING(L"Mgr") << L"warned";
  LOG_INFO(L"Mgr") << L"not written " << countFormat();
  LOG_TRACE(L"Mgr") << L"not written " << countFormat();
  { sender->Error(L"Item") << L"by operation"; }
  { sender->Info(L"Item") << L"by operation, off"; }

  EXPECT_EQ(formatted, 0);  // pieces of a disabled site are not even evaluated
  auto lines = lines_.get();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, L"ID-5. x2 -7 1 s c w 2.5 ff");
  EXPECT_EQ(lines[0].tag, L"Item");
  EXPECT_EQ(lines[0].level, kLevelError);
  EXPECT_EQ(lines[1].text, L"warned");
  EXPECT_EQ(lines[1].level, kLevelWarning);
  EXPECT_EQ(lines[2].text, L"by operation");
}

TEST_F(LogSenderTest, CountsReferencesOfRecords) {
  CLogSender* sender = GetLogSender();
  {
    CLogRec first(sender, kLevelError, L"T");
    CLogRec second(sender, kLevelError, L"T");
    EXPECT_EQ(sender->AddRef(), 4);
    EXPECT_EQ(sender->Release(), 3);
  }
  EXPECT_EQ(sender->AddRef(), 2);
  EXPECT_EQ(sender->Release(), 1);
  EXPECT_EQ(ReleaseLogSender(), 0);
  EXPECT_EQ(ReleaseLogSender(), 0);  // no sender left
}

TEST_F(LogSenderTest, ReleasingWhileARecordLivesKeepsTheSenderUntilItCommits) {
  CLogSender* sender = SenderWithCapture(kLevelError);
  {
    CLogRec rec(sender, kLevelError, L"Mgr");
    rec << L"last words";
    EXPECT_EQ(ReleaseLogSender(), 1);
    EXPECT_FALSE(deleted_);
    // No longer the process-wide sender: a second release has no reference of the record's
    // to drop.
    EXPECT_EQ(detail::g_logSender.load(), nullptr);
    EXPECT_EQ(ReleaseLogSender(), 0);
    EXPECT_FALSE(deleted_);
  }
  EXPECT_TRUE(deleted_);  // the record's release destroyed the sender and its appenders
  EXPECT_EQ(detail::g_logSender.load(), nullptr);
  auto lines = lines_.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"last words");

  CLogSender* fresh = GetLogSender();  // made anew, unconfigured
  EXPECT_EQ(fresh->threshold(), 0);
  LOG_ERROR(L"Mgr") << L"not delivered";
  EXPECT_EQ(lines_.get().size(), 1u);
}

TEST_F(LogSenderTest, EveryAppenderGetsEachLineOnce) {
  CapturedLines second;
  CLogSender* sender = SenderWithCapture(kLevelError);
  auto* other = new CaptureAppender(second);
  sender->appenders().AddAppender(other);
  sender->appenders().AddAppender(other);  // already there: stays one entry
  sender->appenders().AddAppender(nullptr);
  LOG_ERROR(L"T") << L"one";
  LOG_ERROR(L"T") << L"two";
  for (CapturedLines* lines : {&lines_, &second}) {
    auto got = lines->get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, L"one");
    EXPECT_EQ(got[1].text, L"two");
  }
}

// Blocks inside its first Append until released, to show deliveries run outside the lock.
class StallingAppender final : public CaptureAppender {
 public:
  using CaptureAppender::CaptureAppender;
  void Append(uint64_t time, uint32_t processId, uint32_t threadId, int32_t level, const wchar_t* tag,
              const wchar_t* text) override {
    if (!stalled_.exchange(true)) {
      ::SetEvent(entered.get());
      ::WaitForSingleObject(release.get(), kWaitMs);
    }
    CaptureAppender::Append(time, processId, threadId, level, tag, text);
  }
  qvl::sys::UniqueHandle entered = qvl::sys::CreateManualEvent(false);
  qvl::sys::UniqueHandle release = qvl::sys::CreateManualEvent(false);

 private:
  std::atomic<bool> stalled_{false};
};

TEST_F(LogSenderTest, SlowAppenderBlocksNeitherAddingNorOtherThreads) {
  CLogSender* sender = GetLogSender();
  sender->SetThreshold(kLevelError);
  auto* stalling = new StallingAppender(lines_);
  sender->appenders().AddAppender(stalling);

  std::thread slow([] { LOG_ERROR(L"T") << L"slow"; });
  ASSERT_EQ(::WaitForSingleObject(stalling->entered.get(), kWaitMs), WAIT_OBJECT_0);

  // With the first delivery still inside the appender, another thread adds an appender
  // and logs a line through both.
  CapturedLines added;
  qvl::sys::UniqueHandle done = qvl::sys::CreateManualEvent(false);
  std::thread other([&] {
    sender->appenders().AddAppender(new CaptureAppender(added));
    LOG_ERROR(L"T") << L"fast";
    ::SetEvent(done.get());
  });
  EXPECT_EQ(::WaitForSingleObject(done.get(), kWaitMs), WAIT_OBJECT_0);
  ::SetEvent(stalling->release.get());
  slow.join();
  other.join();

  auto got = lines_.get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, L"fast");
  EXPECT_EQ(got[1].text, L"slow");
  ASSERT_EQ(added.get().size(), 1u);
}

TEST_F(LogSenderTest, ManyThreadsLoggingLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  SenderWithCapture(kLevelError);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LOG_ERROR(L"T") << t << L":" << i;
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = lines_.get();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
  for (const auto& line : lines) {
    const int t = line.text[0] - L'0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(line.text, std::to_wstring(t) + L":" + std::to_wstring(next[t]));
    ++next[t];
  }
  EXPECT_EQ(GetLogSender()->AddRef(), 2);  // no record kept a reference
  GetLogSender()->Release();
}

// What hrtmp_stop and hrtmp_start do to the sender while host threads are inside exports
// that log: the sender is released and set up again between another thread's GetLogSender
// and its record.
TEST_F(LogSenderTest, ReleasingAndSettingUpWhileOtherThreadsLogIsSafe) {
  constexpr int kLoggers = 3;
  constexpr int kCycles = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> logged{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([&] {
      while (!done) {
        LOG_ERROR(L"Mgr") << L"busy " << logged.load();
        ++logged;
      }
    });
  }
  // The cycles go on until the loggers have logged meanwhile: on a busy machine they may not
  // get a turn within the first few thousand.
  const int before = logged.load();
  std::vector<CapturedLines> captured(kCycles);
  for (int cycle = 0; cycle < kCycles || logged.load() < before + kLoggers; ++cycle) {
    CLogSender* sender = GetLogSender();
    sender->appenders().AddAppender(new CaptureAppender(captured[cycle % kCycles]));
    sender->SetThreshold(kLevelError);
    ReleaseLogSender();
    if (cycle >= kCycles) std::this_thread::yield();
  }
  done = true;
  for (auto& thread : loggers) thread.join();
  EXPECT_GE(logged.load(), before + kLoggers);

  // Whatever was left over, a fresh set-up works and counts as it should.
  CLogSender* sender = SenderWithCapture(kLevelError);
  LOG_ERROR(L"Mgr") << L"after";
  ASSERT_EQ(lines_.get().size(), 1u);
  EXPECT_EQ(sender->AddRef(), 2);
  EXPECT_EQ(sender->Release(), 1);
}

}  // namespace
}  // namespace qvl::logger
