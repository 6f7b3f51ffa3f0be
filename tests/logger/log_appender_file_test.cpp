// The file appender: file format, size limit, folder creation, queue bound and order,
// discarding on destruction and two appenders on one file.
#include "logger/log_appender_file.h"

#include "loader_lock.h"
#include "log_file_support.h"
#include "logger/log_file_path.h"
#include "sys/module.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvl::logger {
namespace {

using namespace qvl::logger::testing;
using Probe = LogAppenderFileProbe;

// Each test writes its own log file in a scratch folder.
class LogAppenderFileTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  // Declared after folder because its initializer uses it, and members are initialized in
  // declaration order. Appenders local to a test body are gone before folder is removed.
  const std::wstring path = folder.file(L"zarnlib.log");
};

TEST_F(LogAppenderFileTest, WritesTheExactLineFormat) {
  CLogAppenderFile appender(path);
  ASSERT_EQ(appender.Start(), 0u);
  EXPECT_EQ(appender.GetAppenderId(), 1u);

  // These lines probe the edges of the format. Ids are padded to four digits but longer ones stay
  // whole, as 123456 does. Levels 9 and -1 print XXXXX and level 0 prints OFFFF. Null tag and text
  // print as empty, and a line feed inside the text is kept as it is.
  appender.Append(TimeOfDay(9, 5, 3, 42), 7, 988, 2, L"Item", L"ID-3. Failed to run downloader exe. Error: 2");
  appender.Append(TimeOfDay(23, 59, 59, 999), 123456, 0, 9, L"Mgr", L"two\nrows");
  appender.Append(TimeOfDay(0, 0, 0, 0), 1, 2, -1, nullptr, nullptr);
  appender.Append(TimeOfDay(14, 3, 7, 52), 412, 10000, 0, L"A", L"\u00E9\u20AC\U0001F600");
  const wchar_t* names[] = {L"FATAL", L"ERROR", L"WARNG", L"INFRM", L"DEBUG", L"TRACE"};
  // Levels 1 to 6 map to names[0] to names[5]; level 0 has its own form and is covered above.
  for (int level = 1; level <= 6; ++level) appender.Append(TimeOfDay(1, 2, 3, 4), 5, 6, level, L"L", names[level - 1]);

  const std::wstring expected =
      L"[09:05:03:042] [ERROR] [0007] [0988] [Item] ID-3. Failed to run downloader exe. Error: 2\n"
      L"[23:59:59:999] [XXXXX] [123456] [0000] [Mgr] two\nrows\n"
      L"[00:00:00:000] [XXXXX] [0001] [0002] [] \n"
      L"[14:03:07:052] [OFFFF] [0412] [10000] [A] \u00E9\u20AC\U0001F600\n"
      L"[01:02:03:004] [FATAL] [0005] [0006] [L] FATAL\n"
      L"[01:02:03:004] [ERROR] [0005] [0006] [L] ERROR\n"
      L"[01:02:03:004] [WARNG] [0005] [0006] [L] WARNG\n"
      L"[01:02:03:004] [INFRM] [0005] [0006] [L] INFRM\n"
      L"[01:02:03:004] [DEBUG] [0005] [0006] [L] DEBUG\n"
      L"[01:02:03:004] [TRACE] [0005] [0006] [L] TRACE\n";
  const auto bytes = Utf16LeBytes(expected);
  EXPECT_EQ(WaitForContent(path, bytes), bytes);  // no byte-order mark, no carriage returns
}

TEST_F(LogAppenderFileTest, AppendsUpToTheSizeLimitAndStartsAnewBeyond) {
  struct Case {
    long long existingSize;
    bool kept;
  } cases[] = {{20000000, true}, {20000001, false}, {0, true}};
  // A file of exactly 20,000,000 bytes is still appended to, although the new line takes it past
  // the limit; one byte more and it is started anew. The size that counts is the one before the
  // write.
  for (const auto& c : cases) {
    ScratchFolder caseFolder;
    const std::wstring logPath = caseFolder.file(L"zarnlib.log");
    const std::vector<unsigned char> marker = Utf16LeBytes(L"OLD");
    {
      // The handle shares nothing, so the block must close it before the appender tries to open
      // the file.
      qvl::sys::UniqueHandle file(
          ::CreateFileW(logPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(file);
      LARGE_INTEGER size;
      size.QuadPart = c.existingSize;
      DWORD written = 0;
      if (c.existingSize > 0) {
        // Six bytes are the three UTF-16 units of "OLD".
        ASSERT_TRUE(::WriteFile(file.get(), marker.data(), 6, &written, nullptr));
      }
      // Moving the end of file stretches the file to the wanted size without writing millions of
      // bytes.
      ASSERT_TRUE(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
      ASSERT_TRUE(::SetEndOfFile(file.get()));
    }
    const SLogLine line = FixedLine(L"new");
    const auto lineBytes = Utf16LeBytes(FileText({line}));
    const long long expectedSize = (c.kept ? c.existingSize : 0) + static_cast<long long>(lineBytes.size());

    CLogAppenderFile appender(logPath);
    ASSERT_EQ(appender.Start(), 0u);
    AppendLine(appender, line);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(logPath) == expectedSize; })) << c.existingSize;
    const auto bytes = ReadFileBytes(logPath);
    ASSERT_EQ(static_cast<long long>(bytes.size()), expectedSize);
    // Just the tail and, for a kept file, the head are compared; the test wrote nothing in
    // between.
    EXPECT_TRUE(std::equal(lineBytes.begin(), lineBytes.end(), bytes.end() - lineBytes.size())) << c.existingSize;
    if (c.kept && c.existingSize > 0) {
      EXPECT_TRUE(std::equal(marker.begin(), marker.end(), bytes.begin())) << c.existingSize;
    }
  }
}

TEST_F(LogAppenderFileTest, StartsTheOpenFileAnewOnceItPassedTheLimit) {
  CLogAppenderFile appender(path);
  ASSERT_EQ(appender.Start(), 0u);

  // One line of more than 20,000,000 bytes; the file stays open after it.
  const SLogLine big = FixedLine(std::wstring(10000000, L'x'));
  // The text alone is 20,000,000 bytes. The 41 characters before it and the line feed add 84, so
  // the file ends at 20,000,084 bytes, over the limit.
  const long long bigSize = static_cast<long long>(FileText({big}).size() * 2);
  AppendLine(appender, big);
  // Waiting here keeps the next line out of the big line's batch, so the writer meets a file
  // already over the limit.
  ASSERT_TRUE(WaitUntil([&] { return FileSize(path) == bigSize; }));

  const SLogLine next = FixedLine(L"after the restart");
  AppendLine(appender, next);
  const auto bytes = Utf16LeBytes(FileText({next}));
  // An exact match shows that the big line is gone, not merely followed by the new one.
  EXPECT_EQ(WaitForContent(path, bytes), bytes);
}

TEST_F(LogAppenderFileTest, CreatesAMissingFolderWithItsParents) {
  const std::wstring deepPath = folder.path() + L"\\a\\b\\c\\zarnlib.log";
  CLogAppenderFile appender(deepPath);
  ASSERT_EQ(appender.Start(), 0u);
  const SLogLine line = FixedLine(L"first");
  AppendLine(appender, line);
  const auto bytes = Utf16LeBytes(FileText({line}));
  EXPECT_EQ(WaitForContent(deepPath, bytes), bytes);
}

// The line texts of a file, in file order (the text follows the tag's "] ").
std::vector<std::wstring> FileTexts(const std::wstring& path) {
  const auto bytes = ReadFileBytes(path);
  std::wstring text;
  // Each pair of bytes is joined low byte first; an odd byte at the end is left out.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
  std::vector<std::wstring> texts;
  size_t start = 0;
  // Only rows ended by a line feed count, so a partly written last row is not returned.
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    const std::wstring row = text.substr(start, end - start);
    // The tag is the T that FixedLine() sets. A row ending in "[0043] [T] 2:17" yields "2:17"; a
    // row without the tag is returned whole, so it shows up in the failed comparison.
    const size_t tagEnd = row.find(L"[T] ");
    texts.push_back(tagEnd == std::wstring::npos ? row : row.substr(tagEnd + 4));
  }
  return texts;
}

TEST_F(LogAppenderFileTest, LinesFromSeveralThreadsKeepQueueOrder) {
  CLogAppenderFile appender(path);
  ASSERT_EQ(appender.Start(), 0u);

  std::vector<SLogLine> all;
  // Each thread is joined before the next starts, which fixes the order of these two lines even
  // though different threads append them.
  std::thread([&] { AppendLine(appender, FixedLine(L"first")); }).join();
  std::thread([&] { AppendLine(appender, FixedLine(L"second")); }).join();
  all.push_back(FixedLine(L"first"));
  all.push_back(FixedLine(L"second"));

  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The order in this list need not match the file, because only the total size is taken from
    // it.
    for (int i = 0; i < kLines; ++i) all.push_back(FixedLine(std::to_wstring(t) + L":" + std::to_wstring(i)));
    threads.emplace_back([&appender, t] {
      for (int i = 0; i < kLines; ++i) AppendLine(appender, FixedLine(std::to_wstring(t) + L":" + std::to_wstring(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  const long long expectedSize = static_cast<long long>(FileText(all).size() * 2);
  ASSERT_TRUE(WaitUntil([&] { return FileSize(path) == expectedSize; }));

  const auto texts = FileTexts(path);
  ASSERT_EQ(texts.size(), all.size());
  EXPECT_EQ(texts[0], L"first");
  EXPECT_EQ(texts[1], L"second");
  std::vector<int> next(kThreads, 0);
  for (size_t i = 2; i < texts.size(); ++i) {
    // The text starts with its thread's digit, so "2:17" belongs to thread 2. Threads may
    // interleave freely, but the numbers of each one must rise without a gap, which next tracks. A
    // single digit is enough for four threads.
    const int t = texts[i][0] - L'0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << i;
    EXPECT_EQ(texts[i], std::to_wstring(t) + L":" + std::to_wstring(next[t]));
    ++next[t];
  }
}

TEST_F(LogAppenderFileTest, DropsTheLineAfterTenThousandWaiting) {
  CLogAppenderFile appender(path);
  ASSERT_EQ(appender.Start(), 0u);

  std::vector<SLogLine> written = {FixedLine(L"lead")};
  {
    // The writer takes the lead line and then waits for the file lock, so the rest queues up.
    auto hold = Probe::FileLock(appender).Guard();
    AppendLine(appender, written[0]);
    // An empty queue means the writer has taken the lead line and can get no further than the
    // lock.
    ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(appender) == 0; }));
    // The loop runs 10,001 times: n0 to n9999 fill the queue, and n10000 finds it full and is
    // dropped, so it is not expected in the file.
    for (int i = 0; i <= 10000; ++i) {
      SLogLine line = FixedLine(L"n" + std::to_wstring(i));
      AppendLine(appender, line);
      if (i < 10000) written.push_back(line);
    }
    // This must be read while the lock is held; afterwards the writer drains the queue.
    EXPECT_EQ(Probe::QueuedLines(appender), 10000u);
  }
  const auto bytes = Utf16LeBytes(FileText(written));
  const auto content = WaitForContent(path, bytes);
  EXPECT_EQ(content.size(), bytes.size());
  EXPECT_TRUE(content == bytes);  // not printed: a million bytes
}

TEST_F(LogAppenderFileTest, DropsLinesWhileTheWriterIsNotRunning) {
  CLogAppenderFile appender(path);
  AppendLine(appender, FixedLine(L"before start"));
  EXPECT_EQ(Probe::QueuedLines(appender), 0u);
  ASSERT_EQ(appender.Start(), 0u);
  EXPECT_EQ(appender.Start(), 0u);  // already running: nothing changes
  appender.Stop();
  // Lines are refused after Stop() just as before Start(), rather than kept for a later start.
  AppendLine(appender, FixedLine(L"after stop"));
  EXPECT_EQ(Probe::QueuedLines(appender), 0u);
  EXPECT_EQ(FileSize(path), -1);  // nothing was ever written, so the file was never made

  // A stopped appender can be started again at once.
  ASSERT_EQ(appender.Start(), 0u);
  const SLogLine line = FixedLine(L"restarted");
  AppendLine(appender, line);
  const auto bytes = Utf16LeBytes(FileText({line}));
  // The exact match also proves that neither of the two earlier lines turned up after the restart.
  EXPECT_EQ(WaitForContent(path, bytes), bytes);
}

// hrtmp_start starts the writer; a FreeLibrary right after it holds the loader lock before the
// writer has begun, and the writer cannot begin until the detach, which stops it, is over.
TEST_F(LogAppenderFileTest, StopDuringTheUnloadEndsAWriterThatCouldNotBegin) {
  CLogAppenderFile appender(path);
  {
    qvl::testtools::CLoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.held());
    qvl::sys::SetLibraryUnloading(true);
    ASSERT_EQ(appender.Start(), 0u);
    appender.Stop();  // would wait for ever for a writer that cannot begin
    qvl::sys::SetLibraryUnloading(false);
  }
  AppendLine(appender, FixedLine(L"after stop"));
  EXPECT_EQ(Probe::QueuedLines(appender), 0u);
  EXPECT_EQ(FileSize(path), -1) << "the writer never ran";
}

TEST_F(LogAppenderFileTest, LinesStillQueuedAtDestructionAreNotWritten) {
  // A raw pointer is used because another thread deletes the appender while this one still watches
  // its queue.
  auto* appender = new CLogAppenderFile(path);
  ASSERT_EQ(appender->Start(), 0u);
  const SLogLine lead = FixedLine(L"lead");
  // Declared outside the block so that it can be joined after the lock is released. Joining it
  // under the lock would deadlock.
  std::thread destroyer;
  {
    auto hold = Probe::FileLock(*appender).Guard();
    AppendLine(*appender, lead);
    ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(*appender) == 0; }));
    AppendLine(*appender, FixedLine(L"queued 1"));
    AppendLine(*appender, FixedLine(L"queued 2"));
    ASSERT_EQ(Probe::QueuedLines(*appender), 2u);
    // The destructor empties the queue, then waits for the writer, which waits for us.
    destroyer = std::thread([appender] { delete appender; });
    // The writer is stuck at the lock, so only the destructor can have emptied the queue. The
    // members still exist here, since the destructor cannot finish before the lock is released.
    ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(*appender) == 0; }));
  }
  destroyer.join();
  // No polling is needed: the destructor has returned, so the writer has ended and the file is
  // final.
  EXPECT_EQ(ReadFileBytes(path), Utf16LeBytes(FileText({lead})));
}

TEST_F(LogAppenderFileTest, SecondAppenderOnTheSameFileWritesNothing) {
  auto first = std::make_unique<CLogAppenderFile>(path);
  auto second = std::make_unique<CLogAppenderFile>(path);
  ASSERT_EQ(first->Start(), 0u);
  std::vector<SLogLine> lines = {FixedLine(L"opened by the first")};
  AppendLine(*first, lines[0]);
  const auto opened = Utf16LeBytes(FileText(lines));
  // The file is opened on the first write, not in Start(), so the first appender must have written
  // before the second one starts.
  ASSERT_EQ(WaitForContent(path, opened), opened);

  // Every line goes to both, as the sender does with two appenders; the first holds the file.
  ASSERT_EQ(second->Start(), 0u);
  for (int i = 0; i < 50; ++i) {
    lines.push_back(FixedLine(L"both " + std::to_wstring(i)));
    // The second appender gets each line first; had it been able to write, the line would appear
    // twice and the comparison would fail.
    AppendLine(*second, lines.back());
    AppendLine(*first, lines.back());
  }
  const auto bytes = Utf16LeBytes(FileText(lines));
  EXPECT_EQ(WaitForContent(path, bytes), bytes);
  // Without this wait, destroying the second appender could discard lines it had not yet tried to
  // write.
  ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(*second) == 0; }));
  second.reset();
  first.reset();
  // Reading again after both are destroyed catches anything written late.
  EXPECT_EQ(ReadFileBytes(path), bytes);  // every line once
}

TEST_F(LogAppenderFileTest, FileHeldByAnotherHandleLosesTheBatchInHand) {
  CLogAppenderFile appender(path);
  ASSERT_EQ(appender.Start(), 0u);
  const SLogLine lost = FixedLine(L"lost");
  const SLogLine unsure = FixedLine(L"maybe");
  const SLogLine after = FixedLine(L"written again");
  {
    // Share mode 0 makes other opens of the file fail while holder lives, and CREATE_ALWAYS leaves
    // it empty.
    qvl::sys::UniqueHandle holder(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    AppendLine(appender, lost);
    ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(appender) == 0; }));
    // The writer takes the queue again only after it has tried the batch before: once it
    // has taken this line, the first batch has met the failed open.
    AppendLine(appender, unsure);
    ASSERT_TRUE(WaitUntil([&] { return Probe::QueuedLines(appender) == 0; }));
  }
  // With the holder closed, this line must get through, which shows that a failed open does not
  // end the writer.
  AppendLine(appender, after);
  const auto afterOnly = Utf16LeBytes(FileText({after}));
  const auto both = Utf16LeBytes(FileText({unsure, after}));
  // The writer may try the second batch before or after the holder closes, so "maybe" can be
  // missing or present. Both outcomes are accepted, but "lost" may appear in neither.
  ASSERT_TRUE(WaitUntil([&] {
    const auto bytes = ReadFileBytes(path);
    return bytes == afterOnly || bytes == both;
  }));
}

TEST(LogFilePathTest, UnderRoamingApplicationData) {
  const wchar_t* appData = _wgetenv(L"APPDATA");
  // Stops here when the variable is not set, since a std::wstring must not be built from null.
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(GetLogFolder(), std::wstring(appData) + L"\\Quorvel\\logs");
  EXPECT_EQ(GetLogFilePath(), std::wstring(appData) + L"\\Quorvel\\logs\\zarnlib.log");
}

}  // namespace
}  // namespace qvl::logger
