// Whole runs of a real item against the test downloader (installed beside this program as
// zarn.exe), with a recording fake in place of the engine.
#include "downloader_record.h"
#include "ipc/pipe_names.h"
#include "install_guard.h"
#include "item/download_item.h"
#include "item_test_support.h"
#include "log_capture.h"
#include "logger/log_level.h"
#include "recording_callback.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace qvl::itemtest {
namespace {

using qvl::item::CDownloadItem;
using qvl::testtools::ReadRecord;
using qvl::testtools::RecordPayloads;
using qvl::testtools::SRecordEntry;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

constexpr DWORD kEventWaitMs = 20000;  // generous: a downloader start under Wine is ~100 ms

uint64_t nextId() {
  static std::atomic<uint64_t> id{1000};
  return ++id;
}

class DownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    CLogCapture::Install();
    CLogCapture::Clear();
    createItem(nextId());
  }

  void TearDown() override {
    // A failed assertion may leave the run going; end it before the thread object goes.
    if (runner.joinable()) {
      item->stop();
      runner.join();
    }
    item.reset();
    for (const std::wstring& path : records) ::DeleteFileW(path.c_str());
  }

  void createItem(uint64_t newId, DWORD preLaunchWaitMs = qvl::sys::kDefaultPreLaunchWaitMs,
                  DWORD stopPauseMs = CDownloadItem::kStopPauseMs) {
    id = newId;
    records.push_back(recordPath());
    callback.clear();
    item = std::make_unique<CDownloadItem>(id, qvl::sys::CreateManualEvent(false), stopPauseMs, preLaunchWaitMs);
    item->setDownloadCallback(&callback);
    item->setSendRtmpCallback(&callback);
    ::DeleteFileW(recordPath().c_str());
  }

  std::wstring recordPath() const { return qvl::testtools::RecordPath(::GetCurrentProcessId(), id); }
  std::vector<SRecordEntry> record() const { return ReadRecord(recordPath()); }
  std::vector<std::wstring> recorded(const wchar_t* kind) const { return RecordPayloads(record(), kind); }

  uint32_t run(const std::wstring& url) { return item->run(url, L"title", L"C:\\out.flv", 1); }

  // Runs on a thread of its own; join() gives the result.
  void runAsync(const std::wstring& url) {
    runner = std::thread([this, url] { runResult = run(url); });
  }
  uint32_t join() {
    runner.join();
    return runResult;
  }

  // A named event the downloader's "signal=" step sets.
  std::wstring makeSignal() {
    signalName = L"zarn_item_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(id);
    signal.reset(::CreateEventW(nullptr, TRUE, FALSE, signalName.c_str()));
    return signalName;
  }
  bool waitSignal() const { return ::WaitForSingleObject(signal.get(), kEventWaitMs) == WAIT_OBJECT_0; }

  // The downloader process, opened by the id it recorded.
  qvl::sys::UniqueHandle openDownloader(DWORD access) const {
    const auto pids = recorded(L"pid");
    if (pids.empty()) return qvl::sys::UniqueHandle();
    return qvl::sys::UniqueHandle(::OpenProcess(access, FALSE, std::stoul(pids.front())));
  }

  void expectFailed(uint32_t error1, uint32_t error2) const {
    const auto notes = callback.notifications();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().kind, L"failed");
    EXPECT_EQ(notes.back().first, error1);
    EXPECT_EQ(notes.back().second, error2);
  }

  // A run that could not start: failed with nothing recorded ({8, 0}) and one error line,
  // the text followed by a non-zero code.
  void expectFailedToStart(const std::wstring& text) const {
    EXPECT_EQ(item->getState(), HRTMP_STATE_FAILED);
    expectFailed(HRTMP_E_UNSPECIFIED, 0);
    const auto errors = CLogCapture::Texts(qvl::logger::kLevelError);
    ASSERT_EQ(errors.size(), 1u);
    const std::wstring start = itemLine(id, text);
    EXPECT_EQ(errors[0].rfind(start, 0), 0u) << errors[0];
    EXPECT_NE(errors[0], start + L"0");
  }

  uint64_t id = 0;
  std::vector<std::wstring> records;
  CRecordingCallback callback;
  std::unique_ptr<CDownloadItem> item;
  std::thread runner;
  uint32_t runResult = 0;
  std::wstring signalName;
  qvl::sys::UniqueHandle signal;
};

TEST_F(DownloadRun, ReportsProgressParamAndSendRtmpThenCompletes) {
  callback.setRtmpAnswer(2, {0xCA, 0xFE});
  EXPECT_EQ(run(L"script:progress=3,param=C:\\new dir\\out.flv,rtmp=0A0B:8,complete"), 0u);

  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"progress", L"progress", L"progress", L"param", L"completed"));
  const SNotification third = callback.notifications()[3];
  EXPECT_EQ(third.bytes, 3072u);
  EXPECT_EQ(third.progress, 3.0f);
  EXPECT_EQ(third.speed, 3.5f);
  EXPECT_EQ(item->getState(), HRTMP_STATE_COMPLETED);
  EXPECT_EQ(item->getOutput(), L"C:\\new dir\\out.flv");
  ASSERT_EQ(callback.rtmpCalls().size(), 1u);
  EXPECT_EQ(callback.rtmpCalls()[0].packet, (std::vector<uint8_t>{0x0A, 0x0B}));

  EXPECT_THAT(recorded(L"answer"),
              ElementsAre(L"26 ok", L"26 ok", L"26 ok", L"2 ok", L"1000 /value \"CAFE\"", L"28 ok"));
  // The run's own stop follows the completion.
  EXPECT_THAT(recorded(L"command"), ElementsAre(L"3 /stop"));
}

struct EndCase {
  const char* name;
  std::wstring url;
  int state;
  std::wstring notification;
  uint32_t error1, error2;
};

TEST_F(DownloadRun, TheDownloadersReportDecidesTheEnd) {
  const EndCase cases[] = {
      {"error", L"script:error=7:9", HRTMP_STATE_FAILED, L"failed", 7, 9},
      // A certificate status as its detail: above INT32_MAX, it must reach the host whole.
      {"unsigned detail", L"script:req=25:/error1 1018 /error2 2148204809", HRTMP_STATE_FAILED, L"failed", 1018,
       2148204809u},
      {"stopped", L"script:stopped", HRTMP_STATE_STOPPED, L"stopped", 0, 0},
      // Completed whether the run sees the report or the process end first.
      {"complete and exit", L"script:complete,exit", HRTMP_STATE_COMPLETED, L"completed", 0, 0},
      // Reported before the library has connected the command pipe: the stop signal that
      // the report raises must not turn it into a stop.
      {"early completion", L"script:early,complete", HRTMP_STATE_COMPLETED, L"completed", 0, 0},
      {"short frame", L"script:badframe", HRTMP_STATE_FAILED, L"failed", HRTMP_E_PIPE_READ, ERROR_INVALID_DATA},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    createItem(nextId());
    const size_t before = callback.notifications().size();
    EXPECT_EQ(run(c.url), 0u);
    const auto notes = callback.notifications();
    ASSERT_EQ(notes.size(), before + 2);
    EXPECT_EQ(notes[before].kind, L"started");
    EXPECT_EQ(notes.back().kind, c.notification);
    EXPECT_EQ(notes.back().id, id);
    EXPECT_EQ(notes.back().first, c.error1);
    EXPECT_EQ(notes.back().second, c.error2);
    EXPECT_EQ(item->getState(), c.state);
  }
}

// A downloader that ends without a report fails the download: 823 when the run sees the
// process end first, 801 with the broken pipe when the server notices first.
TEST_F(DownloadRun, DownloaderThatDiesWithoutReportFailsTheDownload) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed from outside" : "exits by itself");
    createItem(nextId());
    if (killed) {
      runAsync(L"script:signal=" + makeSignal());
      ASSERT_TRUE(waitSignal());
      qvl::sys::UniqueHandle downloader = openDownloader(PROCESS_TERMINATE);
      ASSERT_TRUE(downloader.valid());
      ASSERT_TRUE(::TerminateProcess(downloader.get(), 9));
      EXPECT_EQ(join(), 0u);
    } else {
      EXPECT_EQ(run(L"script:exit=5"), 0u);
    }
    EXPECT_EQ(item->getState(), HRTMP_STATE_FAILED);
    const SNotification last = callback.notifications().back();
    EXPECT_EQ(last.kind, L"failed");
    EXPECT_THAT(std::make_pair(last.first, last.second),
                AnyOf(Pair(uint32_t{HRTMP_E_DOWNLOADER_EXITED}, 0u), Pair(uint32_t{HRTMP_E_PIPE_READ}, 109u)));
  }
}

// After a report the run's own "/stop" is followed by a pause for the downloader to end. With a
// pause far longer than any machine needs to end a process, a downloader that ends 200 ms after
// its answer is gone when the run returns: the pause waited for it. One that ignores "/stop" is
// still there when the run returns: the pause has an end. Neither case races the machine; how
// long the default 500 ms pause lasts is not the test's to time.
TEST_F(DownloadRun, ThePauseAfterTheRunsStopLastsUntilTheDownloaderHasEnded) {
  struct Case {
    const wchar_t* url;
    DWORD stopPauseMs;
    bool endedWhenTheRunReturns;
  };
  const Case cases[] = {
      {L"complete,slowstop", 600000, true},
      {L"complete,ignorestop", CDownloadItem::kStopPauseMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    createItem(nextId(), qvl::sys::kDefaultPreLaunchWaitMs, c.stopPauseMs);
    // The downloader is opened while it surely lives, before it reports: once it has ended,
    // its process id may already name another program of the prefix (Wine hands ids out
    // again at once).
    runAsync(L"script:signal=" + makeSignal() + L"," + c.url);
    ASSERT_TRUE(waitSignal());
    qvl::sys::UniqueHandle downloader = openDownloader(SYNCHRONIZE);
    ASSERT_TRUE(downloader.valid());
    EXPECT_EQ(join(), 0u);
    EXPECT_EQ(callback.kinds().back(), L"completed");
    const bool ended = ::WaitForSingleObject(downloader.get(), 0) == WAIT_OBJECT_0;
    EXPECT_EQ(ended, c.endedWhenTheRunReturns);
  }
}

TEST_F(DownloadRun, StopDuringThePreLaunchWaitStartsNoDownloader) {
  runAsync(L"script:complete");
  ASSERT_TRUE(callback.waitFor(L"started", kEventWaitMs));
  EXPECT_EQ(item->stop(), HRTMP_E_STOP_NOT_DELIVERED);  // no command pipe yet
  EXPECT_EQ(join(), 0u);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
  EXPECT_TRUE(record().empty()) << "a downloader was started";
}

// Also without a pre-launch wait: the run still looks at the stop signal before the launch.
TEST_F(DownloadRun, StopBeforeTheRunIsNotForgotten) {
  for (const DWORD preLaunchWaitMs : {DWORD{0}, DWORD{1}, qvl::sys::kDefaultPreLaunchWaitMs}) {
    SCOPED_TRACE(preLaunchWaitMs);
    createItem(nextId(), preLaunchWaitMs);
    EXPECT_EQ(item->stop(), HRTMP_E_STOP_NOT_DELIVERED);
    EXPECT_EQ(run(L"script:complete"), 0u);
    EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
    EXPECT_EQ(item->getState(), HRTMP_STATE_STOPPED);
    EXPECT_TRUE(record().empty()) << "a downloader was started";
  }
}

TEST_F(DownloadRun, HostCommandsReachTheDownloaderAndDestructionTerminatesIt) {
  runAsync(L"script:ignorestop,signal=" + makeSignal());
  ASSERT_TRUE(waitSignal());  // the command pipe is connected by now
  EXPECT_EQ(item->sendCustomCommand(L"/volume \"5\""), 0u);
  EXPECT_EQ(item->sendCustomCommand(nullptr), 0u);
  EXPECT_EQ(item->stop(), 0u);
  EXPECT_EQ(item->stop(), 0u);  // sends nothing
  EXPECT_EQ(join(), 0u);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
  // The host's stop, then the run's own. The run does not wait past its exchange's time-out
  // for the answer: on a slow machine the downloader may take its frame from the pipe later.
  const ULONGLONG recordDeadline = ::GetTickCount64() + kEventWaitMs;
  while (recorded(L"command").size() < 3 && ::GetTickCount64() < recordDeadline) ::Sleep(20);
  EXPECT_THAT(recorded(L"command"), ElementsAre(L"10000 /volume \"5\"", L"3 /stop", L"3 /stop"));

  qvl::sys::UniqueHandle downloader = openDownloader(SYNCHRONIZE | PROCESS_QUERY_INFORMATION);
  ASSERT_TRUE(downloader.valid());
  ASSERT_EQ(::WaitForSingleObject(downloader.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "ignorestop keeps the downloader alive";
  item.reset();
  ASSERT_EQ(::WaitForSingleObject(downloader.get(), kEventWaitMs), WAIT_OBJECT_0);
  // Terminated, not ended by itself (it would have recorded its exit), and with the code the
  // termination gives, not that of a thread of its own that was ending at that moment.
  EXPECT_TRUE(recorded(L"exit").empty());
  DWORD code = 1;
  ASSERT_TRUE(::GetExitCodeProcess(downloader.get(), &code));
  EXPECT_EQ(code, 0u);
}

struct AnswerCase {
  const char* option;
  uint32_t stopResult;
};

// Whatever the downloader answers to "/stop", or if it never answers, the download ends as
// stopped; only an answer of proper form (an empty message is one) counts as delivered.
// The downloader ends right after its answer, so the run may see its end or the broken
// callback pipe while the host's stop is still in its exchange: the stop must win.
TEST_F(DownloadRun, StopResultFollowsTheDownloadersAnswer) {
  const AnswerCase cases[] = {
      {"emptyanswer", 0},
      {"badanswer", HRTMP_E_STOP_NOT_DELIVERED},
      {"hang", HRTMP_E_STOP_NOT_DELIVERED},  // the client gives up after its time-out
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.option);
    createItem(nextId());
    runAsync(L"script:" + std::wstring(c.option, c.option + strlen(c.option)) + L",signal=" + makeSignal());
    ASSERT_TRUE(waitSignal());
    EXPECT_EQ(item->stop(), c.stopResult);
    EXPECT_EQ(join(), 0u);
    const SNotification last = callback.notifications().back();
    EXPECT_EQ(last.kind, L"stopped") << last.first << " " << last.second;
    const auto commands = recorded(L"command");
    ASSERT_FALSE(commands.empty()) << "the downloader recorded no command";
    EXPECT_EQ(commands.front(), L"3 /stop");
  }
}

// The downloader ends right after it has answered the host's "/stop"; the download must
// still end as stopped, not failed by the process end or the broken callback pipe.
TEST_F(DownloadRun, HostStopOfADownloaderThatExitsAtOnceEndsStopped) {
  runAsync(L"script:signal=" + makeSignal());
  ASSERT_TRUE(waitSignal());
  EXPECT_EQ(item->stop(), 0u);
  EXPECT_EQ(join(), 0u);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
  EXPECT_EQ(item->getState(), HRTMP_STATE_STOPPED);
  EXPECT_THAT(recorded(L"exit"), ElementsAre(L"0"));
}

struct EndDuringStopCase {
  const char* name;
  const wchar_t* report;  // the step the downloader plays while the host's stop waits for its answer
  std::wstring notification;
  int state;
  uint32_t error1, error2;
};

// The downloader reports its own end while the host's "/stop" is still waiting for its
// answer: that end stands, the stop does not turn it into a stopped download.
TEST_F(DownloadRun, AnEndReportedDuringTheHostsStopStands) {
  const EndDuringStopCase cases[] = {
      {"completed", L"complete", L"completed", HRTMP_STATE_COMPLETED, 0, 0},
      {"failed", L"error=7:9", L"failed", HRTMP_STATE_FAILED, 7, 9},
  };
  for (const EndDuringStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    createItem(nextId());
    runAsync(L"script:answerlast,signal=" + makeSignal() + L",waitstop," + c.report);
    ASSERT_TRUE(waitSignal());
    EXPECT_EQ(item->stop(), 0u);
    EXPECT_EQ(join(), 0u);
    const SNotification last = callback.notifications().back();
    EXPECT_EQ(last.kind, c.notification);
    EXPECT_EQ(last.first, c.error1);
    EXPECT_EQ(last.second, c.error2);
    EXPECT_EQ(item->getState(), c.state);
  }
}

// A stop made before the downloader's command pipe is up reaches the downloader as soon as
// the pipe appears within the run's pause, and the downloader ends by itself. The pause is
// made long here so that the pipe surely appears within it, however slow the machine.
// Without a pre-launch wait as with it.
TEST_F(DownloadRun, AStopBeforeTheCommandPipeIsUpIsDeliveredWhenThePipeAppears) {
  for (const DWORD preLaunchWaitMs : {DWORD{0}, qvl::sys::kDefaultPreLaunchWaitMs}) {
    SCOPED_TRACE(preLaunchWaitMs);
    createItem(nextId());
    item = std::make_unique<CDownloadItem>(id, qvl::sys::CreateManualEvent(false), 60000, preLaunchWaitMs);
    item->setDownloadCallback(&callback);
    const std::wstring gate = makeSignal();
    qvl::sys::UniqueHandle open(::CreateEventW(nullptr, TRUE, FALSE, (gate + L"_open").c_str()));
    ASSERT_TRUE(open.valid());
    runAsync(L"script:pipegate=" + gate);
    ASSERT_TRUE(waitSignal());  // the downloader runs and has no command pipe yet
    EXPECT_EQ(item->stop(), HRTMP_E_STOP_NOT_DELIVERED);
    ASSERT_TRUE(::SetEvent(open.get()));
    EXPECT_EQ(join(), 0u);
    EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
    EXPECT_THAT(recorded(L"command"), ElementsAre(L"3 /stop"));
    // Ended by itself on the stop; a downloader that the item terminates records no exit.
    EXPECT_THAT(recorded(L"exit"), ElementsAre(L"0"));
  }
}

// Requests of no meaning are answered with their own type; a downloader that reports
// "stopped" on the host's stop ends the download as stopped.
TEST_F(DownloadRun, DownloaderThatReportsItsStopEndsStopped) {
  runAsync(L"script:req=23:hello%2C world,req=5:,signal=" + makeSignal() + L",waitstop,stopped");
  ASSERT_TRUE(waitSignal());
  EXPECT_EQ(item->stop(), 0u);
  EXPECT_EQ(join(), 0u);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"stopped"));
  const auto requests = recorded(L"request");
  EXPECT_THAT(requests, ElementsAre(L"23 hello, world", L"5 ", L"27 "));
  const auto answers = recorded(L"answer");
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0], L"23 ok");
  EXPECT_EQ(answers[1], L"5 ok");
}

TEST_F(DownloadRun, DownloaderInheritsNoHandleOfTheHost) {
  // An inheritable pipe: while any copy of its write end lives, the read end sees no break.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  qvl::sys::UniqueHandle readEnd, writeEnd;
  ASSERT_TRUE(::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0));
  runAsync(L"script:ignorestop,signal=" + makeSignal());
  ASSERT_TRUE(waitSignal());
  writeEnd.reset();
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr))
      << "the downloader holds a copy of the host's pipe";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(item->stop(), 0u);
  EXPECT_EQ(join(), 0u);
}

TEST_F(DownloadRun, CallbackPipeThatCannotBeCreatedFailsWith820) {
  // The name is taken: the item's pipe allows one instance only.
  qvl::sys::UniqueHandle squatter(
      ::CreateNamedPipeW(qvl::ipc::LocalPipePath(qvl::ipc::CallbackPipeName(::GetCurrentProcessId(), id)).c_str(),
                         PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 1024, 1024, 0, nullptr));
  ASSERT_TRUE(squatter.valid());
  EXPECT_EQ(run(L"script:complete"), static_cast<uint32_t>(HRTMP_E_CALLBACK_PIPE));
  expectFailedToStart(L". Failed to create 'callbacks' pipe. Error: ");
  // Refused as taken, also where the system would make a second instance (Wine).
  EXPECT_EQ(CLogCapture::Texts(qvl::logger::kLevelError).at(0),
            itemLine(id, L". Failed to create 'callbacks' pipe. Error: 5"));
  EXPECT_TRUE(record().empty());
}

TEST_F(DownloadRun, CommandLineLongerThanTheSystemTakesIsNeverLaunched) {
  // Cut by the system, the downloader would get a shortened URL and no output at all.
  EXPECT_EQ(run(L"script:complete," + std::wstring(40000, L'x')), static_cast<uint32_t>(HRTMP_E_LAUNCH));
  expectFailedToStart(L". Failed to run downloader exe. Error: ");
  EXPECT_EQ(CLogCapture::Texts(qvl::logger::kLevelError).at(0),
            itemLine(id, L". Failed to run downloader exe. Error: 206"));  // the name is too long
  EXPECT_TRUE(record().empty());
}

TEST_F(DownloadRun, AnItemWithoutStopEventFailsAsALaunchFailureAndStartsNothing) {
  item = std::make_unique<CDownloadItem>(id, qvl::sys::UniqueHandle());
  item->setDownloadCallback(&callback);
  EXPECT_EQ(run(L"script:complete"), static_cast<uint32_t>(HRTMP_E_LAUNCH));
  EXPECT_EQ(item->getState(), HRTMP_STATE_FAILED);
  const auto notes = callback.notifications();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, L"started");
  expectFailed(HRTMP_E_UNSPECIFIED, 0);
  EXPECT_EQ(CLogCapture::Texts(qvl::logger::kLevelError),
            std::vector<std::wstring>{itemLine(id, L". Failed to create the stop event.")});
  EXPECT_TRUE(record().empty()) << "no downloader was started";
}

// An item whose final wait on its stop event and downloader fails, as a wait on a handle
// gone bad would; everything before it is real.
class CItemWithFailingWait final : public CDownloadItem {
 public:
  using CDownloadItem::CDownloadItem;

 protected:
  DWORD waitForStopOrDownloaderEnd(HANDLE, HANDLE) const override {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
};

TEST_F(DownloadRun, AFinalWaitThatFailsFailsTheDownloadWithItsNotification) {
  item = std::make_unique<CItemWithFailingWait>(id);
  item->setDownloadCallback(&callback);
  EXPECT_EQ(run(L"script:"), 0u);  // a downloader that idles until "/stop"
  EXPECT_EQ(item->getState(), HRTMP_STATE_FAILED);
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"failed"));
  expectFailed(HRTMP_E_UNSPECIFIED, 0);
  EXPECT_EQ(CLogCapture::Texts(qvl::logger::kLevelError),
            std::vector<std::wstring>{itemLine(id, L". Failed to wait for the downloader. Error: 6")});

  // The downloader it was waiting for goes with the item.
  qvl::sys::UniqueHandle downloader = openDownloader(SYNCHRONIZE);
  ASSERT_TRUE(downloader.valid());
  item.reset();
  EXPECT_EQ(::WaitForSingleObject(downloader.get(), kEventWaitMs), WAIT_OBJECT_0);
}

TEST_F(DownloadRun, CommandPipeThatNeverAppearsFailsWith821AndACompletionStillCounts) {
  EXPECT_EQ(run(L"script:nopipe"), static_cast<uint32_t>(HRTMP_E_COMMAND_PIPE));
  EXPECT_EQ(item->getState(), HRTMP_STATE_FAILED);
  expectFailed(HRTMP_E_UNSPECIFIED, 0);
  const auto warnings = CLogCapture::Texts(qvl::logger::kLevelWarning);
  EXPECT_EQ(warnings.size(), 24u);
  const std::wstring attempt = itemLine(id, L". Failed to create 'cmd' pipe. Error: ");
  for (const std::wstring& warning : warnings) EXPECT_EQ(warning.rfind(attempt, 0), 0u) << warning;
  const auto errors = CLogCapture::Texts(qvl::logger::kLevelError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], warnings.back());

  // The run set 80 itself and raised no stop signal, so a late report is still heard.
  EXPECT_TRUE(sendRequest(*item, qvl::ipc::REQ_TYPE_COMPLETED, L"").answered);
  EXPECT_EQ(item->getState(), HRTMP_STATE_COMPLETED);
}

TEST_F(DownloadRun, DownloaderReadsBackEveryArgument) {
  createItem(18446744073709551615ull);
  const std::wstring url = L"script:complete";
  EXPECT_EQ(item->run(url, L"say \"hi\"", L"C:\\out dir\\", -3), 0u);

  const auto args = recorded(L"arg");
  ASSERT_EQ(args.size(), 15u);
  EXPECT_THAT(std::vector<std::wstring>(args.begin() + 1, args.end()),
              ElementsAreArray({std::wstring(L"/key"), std::wstring(ZARN_LAUNCH_KEY), std::wstring(L"/pid"),
                                std::to_wstring(::GetCurrentProcessId()), std::wstring(L"/iid"),
                                std::wstring(L"18446744073709551615"), std::wstring(L"/url"), url,
                                std::wstring(L"/title"), std::wstring(L"say \"hi\""), std::wstring(L"/output"),
                                std::wstring(L"C:\\out dir\\"), std::wstring(L"/format"), std::wstring(L"-3")}));
  EXPECT_EQ(args[0], recorded(L"start").at(0));
  const auto line = recorded(L"cmdline");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].back(), L' ');
  EXPECT_THAT(recorded(L"key"), ElementsAre(L"ok"));
  EXPECT_THAT(callback.kinds(), ElementsAre(L"started", L"completed"));
}

TEST_F(DownloadRun, TheSharedBinCopyIsStartedBeforeTheDllCopy) {
  CInstallGuard install;
  ASSERT_TRUE(install.addDownloader(L"dll\\zarn.exe"));
  ASSERT_TRUE(install.addDownloader(L"bin\\zarn.exe"));
  EXPECT_EQ(run(L"script:complete"), 0u);
  EXPECT_THAT(recorded(L"start"), ElementsAre(install.sharedFolder() + L"\\bin\\zarn.exe"));

  // The copies can go only once the downloader has ended.
  qvl::sys::UniqueHandle downloader = openDownloader(SYNCHRONIZE);
  item.reset();
  if (downloader) ::WaitForSingleObject(downloader.get(), kEventWaitMs);
}

}  // namespace
}  // namespace qvl::itemtest
