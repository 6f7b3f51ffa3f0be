// The whole library through its exported functions, with the test downloader installed as
// zarn.exe next to this program: downloads start by themselves, run through their
// downloaders, report and end. Each test loads the DLL after setting DownloadThreads (the
// engine reads it when it is created) and unloads it at the end.
#include "downloader_record.h"
#include "e2e_support.h"
#include "host_recorder.h"
#include "loaded_library_fixture.h"

#include "ipc/pipe_names.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace qvl::apitest {
namespace {

using qvl::enginetest::CHostRecorder;
using qvl::enginetest::FinalCount;
using qvl::enginetest::IsFinal;
using qvl::enginetest::NotesOf;
using qvl::enginetest::SNote;
using qvl::enginetest::TypeList;
using qvl::enginetest::TypeListProgressOnce;
using Setting = CDownloadThreadsSetting;

constexpr const wchar_t* kIdle = L"script:";  // connects, then waits for "/stop"

using EndToEnd = CLoadedLibraryFixture;

TEST_F(EndToEnd, LimitIsThreeUnlessDownloadThreadsSaysOneToThirtyTwo) {
  struct Case {
    Setting::Kind kind;
    DWORD number;
    const wchar_t* text;
    uint32_t limit;
  } cases[] = {
      {Setting::Kind::Absent, 0, L"", 3}, {Setting::Kind::Number, 0, L"", 3}, {Setting::Kind::Number, 33, L"", 3},
      {Setting::Kind::Text, 0, L"2", 3},  {Setting::Kind::Number, 2, L"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << static_cast<int>(c.kind) << " " << c.number);
    recorder_.clear();
    load(c.kind, c.number, c.text);
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i <= c.limit; ++i) ids.push_back(add(kIdle));
    auto startedIds = [](const std::vector<SNote>& notes) {
      std::vector<uint64_t> started;
      for (const SNote& note : notes)
        if (note.type == 22) started.push_back(note.id);
      return started;
    };
    ASSERT_TRUE(waitFor([&](const std::vector<SNote>& notes) { return startedIds(notes).size() >= c.limit; }));
    const std::vector<uint64_t> started = startedIds(recorder_.notes());
    ASSERT_EQ(started.size(), c.limit);
    uint64_t extra = 0;
    for (uint64_t id : ids)
      if (std::find(started.begin(), started.end(), id) == started.end()) extra = id;
    EXPECT_EQ(state(extra), static_cast<uint32_t>(HRTMP_STATE_WAITING));
    EXPECT_TRUE(NotesOf(recorder_.notes(), extra).empty());
    // One download ends without the host doing anything: its downloader is killed.
    DWORD first = 0;
    for (int i = 0; i < 500 && first == 0; ++i, ::Sleep(10)) first = DownloaderOf(started[0]);
    ASSERT_NE(first, 0u);
    qvl::sys::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, first));
    ASSERT_TRUE(::TerminateProcess(process.get(), 9));
    EXPECT_TRUE(waitStarted(extra)) << "the waiting download takes the free place";
    TearDown();
  }
}

TEST_F(EndToEnd, SameTickRegistrationsStartInDecreasingIdentifierOrder) {
  load(Setting::Kind::Number, 1);
  CScriptSignal blockerReady;
  const uint64_t blocker = add(L"script:signal=" + blockerReady.name());
  ASSERT_TRUE(blockerReady.wait());
  std::vector<uint64_t> ids;
  for (int attempt = 0; attempt < 50 && ids.empty(); ++attempt) {
    // The engine's registration clock.
    const ULONGLONG before = ::GetTickCount64();
    std::vector<uint64_t> batch;
    for (int i = 0; i < 4; ++i) batch.push_back(add(L"script:complete"));
    if (::GetTickCount64() == before) {
      ids = batch;
    } else {
      for (uint64_t id : batch) ASSERT_EQ(lib()->stopDownload(id), HRTMP_OK);  // waiting: removed
    }
  }
  ASSERT_EQ(ids.size(), 4u) << "four registrations within one clock tick";
  ASSERT_EQ(lib()->stopDownload(blocker), HRTMP_OK);
  for (uint64_t id : ids) ASSERT_TRUE(waitFinal(id));
  std::vector<uint64_t> started;
  for (const SNote& note : recorder_.notes())
    if (note.type == 22 && note.id != blocker) started.push_back(note.id);
  EXPECT_EQ(started, (std::vector<uint64_t>{ids[3], ids[2], ids[1], ids[0]}));
}

TEST_F(EndToEnd, StoppingWaitingRunningAndUnknownDownloads) {
  load(Setting::Kind::Number, 1);
  CScriptSignal ready;
  const uint64_t running = add(L"script:signal=" + ready.name());
  ASSERT_TRUE(ready.wait());
  const uint64_t waiting = add(kIdle);
  EXPECT_EQ(lib()->stopDownload(waiting), HRTMP_OK);
  uint8_t exists = 1;
  ASSERT_EQ(lib()->existsDownload(waiting, &exists), HRTMP_OK);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(lib()->stopDownload(999), HRTMP_OK) << "unknown";

  // The host's stop of a connected downloader blocks until that process has ended. Its
  // stopped notification is queued before the call returns, and delivered on the
  // notification thread: before or after the return, whichever thread runs first.
  std::atomic<int64_t> stoppedAtUs{0};
  const auto before = std::chrono::steady_clock::now();
  recorder_.setOnNote([&](const SNote& note) {
    if (note.id == running && note.type == 27)
      stoppedAtUs =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
  });
  EXPECT_EQ(lib()->stopDownload(running), HRTMP_OK);
  const auto tookUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
  std::printf("[          ] hrtmp_stopDownload of a running downloader took %lld ms\n",
              static_cast<long long>(tookUs / 1000));
  ASSERT_EQ(lib()->existsDownload(running, &exists), HRTMP_OK);
  EXPECT_EQ(exists, 0) << "the run has ended when the stop returns";
  ASSERT_TRUE(waitFinal(running));
  std::printf("[          ] its stopped notification came %.1f ms %s the call returned\n",
              std::abs(static_cast<double>(stoppedAtUs.load() - tookUs)) / 1000.0,
              stoppedAtUs.load() <= tookUs ? "before" : "after");
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), running)), "22,27");
  EXPECT_TRUE(NotesOf(recorder_.notes(), waiting).empty()) << "a waiting download is removed silently";
  EXPECT_EQ(lib()->stopDownloadAll(), HRTMP_OK) << "nothing registered";
}

TEST_F(EndToEnd, StopAllStopsInAscendingOrderAndAnswersWithTheLastOne) {
  load(Setting::Kind::Number, 3);
  std::vector<std::unique_ptr<CScriptSignal>> ready;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ready.push_back(std::make_unique<CScriptSignal>());
    // The last downloader answers "/stop" with a broken frame: its stop is not delivered.
    ids.push_back(add(L"script:" + std::wstring(i == 2 ? L"badanswer," : L"") + L"signal=" + ready.back()->name()));
  }
  for (auto& signal : ready) ASSERT_TRUE(signal->wait());
  EXPECT_EQ(lib()->stopDownloadAll(), HRTMP_E_STOP_NOT_DELIVERED);
  for (uint64_t id : ids) ASSERT_TRUE(waitFinal(id));
  std::vector<uint64_t> stopped;
  for (const SNote& note : recorder_.notes())
    if (note.type == 27) stopped.push_back(note.id);
  EXPECT_EQ(stopped, ids);
}

TEST_F(EndToEnd, StopAndStartEmptyTheTablesDropLateNotificationsAndLeaveNothingRunning) {
  const size_t threadsBefore = ThreadCount();
  load(Setting::Kind::Number, 3);
  CScriptSignal ready1, ready2;
  const uint64_t first = add(L"script:signal=" + ready1.name());
  const uint64_t second = add(L"script:signal=" + ready2.name());
  ASSERT_TRUE(ready1.wait());
  ASSERT_TRUE(ready2.wait());
  ASSERT_FALSE(LiveDownloaders().empty());
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
  EXPECT_TRUE(NoDownloaderWithin(5000)) << "no downloader outlives hrtmp_stop";
  EXPECT_TRUE(ThreadCountFallsTo(threadsBefore, 5000)) << "no library thread outlives hrtmp_stop";
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), first)), "22");
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), second)), "22") << "downloads ended by the stop are not reported";

  ASSERT_EQ(lib()->start(), HRTMP_OK);
  uint32_t count = 9;
  ASSERT_EQ(lib()->downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(add(L"script:complete"), 3u);
  ASSERT_TRUE(waitFinal(3));
}

TEST_F(EndToEnd, EachWayOfEndingGivesItsNotificationsInOrder) {
  load(Setting::Kind::Number, 8);
  // A host that asks for the output inside its parameter notification sees the new one.
  std::wstring outputSeenInCallback;
  recorder_.setOnNote([&](const SNote& note) {
    if (note.type != 2) return;
    wchar_t buffer[128] = {};
    uint32_t capacity = 128;
    if (lib()->getDownloadOutput(note.id, buffer, &capacity) == HRTMP_OK) outputSeenInCallback = buffer;
  });
  struct Case {
    std::wstring script;
    std::string types;
    uint32_t error1, error2;  // of the item's own failure notification
  } cases[] = {
      {L"script:progress=2,complete", "22,26,26,28", 0, 0},
      {L"script:progress=1,stopped", "22,26,27", 0, 0},
      {L"script:error=7:9", "22,25", 7, 9},
      {L"script:exit=3", "22,25", HRTMP_E_DOWNLOADER_EXITED, 0},
      // Left running until the host has had its parameter notification: a download that ends
      // meanwhile may be gone from the library by the time a late notification thread asks.
      {L"script:param=C%3A%5Cout%5Cnew.flv", "22,2,27", 0, 0},
      {L"script:nopipe", "22,25,25", HRTMP_E_UNSPECIFIED, 0},
  };
  std::vector<uint64_t> ids;
  for (const Case& c : cases) ids.push_back(add(c.script));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    if (cases[i].types == "22,2,27") {
      ASSERT_TRUE(waitFor([&](const std::vector<SNote>& notes) {
        const std::vector<SNote> mine = NotesOf(notes, ids[i]);
        return std::any_of(mine.begin(), mine.end(), [](const SNote& note) { return note.type == 2; });
      }));
      ASSERT_EQ(lib()->stopDownload(ids[i]), HRTMP_OK);
    }
    ASSERT_TRUE(waitFinal(ids[i]));
    if (cases[i].types == "22,25,25") {
      ASSERT_TRUE(waitFor([&](const std::vector<SNote>& notes) { return NotesOf(notes, ids[i]).size() >= 3; }));
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const std::vector<SNote> notes = NotesOf(recorder_.notes(), ids[i]);
    EXPECT_EQ(TypeListProgressOnce(notes), TypeListProgressOnce(cases[i].types)) << TypeList(notes);
    for (const SNote& note : notes) {
      // A downloader that exits without a report closes its end of the callback pipe as it goes:
      // the item may see the broken pipe (801, 109) before the process end (823), as documented.
      const bool brokenPipeFirst = cases[i].error1 == HRTMP_E_DOWNLOADER_EXITED && note.error1 == HRTMP_E_PIPE_READ &&
                                   note.error2 == ERROR_BROKEN_PIPE;
      if (note.type == 25 && note.error2 != HRTMP_ENGINE_ERROR_DETAIL && !brokenPipeFirst) {
        EXPECT_EQ(note.error1, cases[i].error1);
        EXPECT_EQ(note.error2, cases[i].error2);
      }
      if (note.type == 25 && note.error2 == HRTMP_ENGINE_ERROR_DETAIL) {
        EXPECT_EQ(note.error1, static_cast<uint32_t>(HRTMP_E_COMMAND_PIPE));
      }
      if (note.type == 2) {
        EXPECT_EQ(note.param, static_cast<uint32_t>(HRTMP_PARAM_OUTPUT));
      }
    }
  }
  // The downloader reports twice (1024 bytes, 1 %, 1 s, 1.5 B/s; then 2048, 2, 2, 2.5). A
  // notification thread that falls behind delivers the newest values only, so the first may
  // be merged into the second; what arrives is one of the two, in order, ending with the second.
  std::vector<SNote> progress;
  for (const SNote& note : NotesOf(recorder_.notes(), ids[0])) {
    if (note.type == 26) progress.push_back(note);
  }
  ASSERT_FALSE(progress.empty());
  ASSERT_LE(progress.size(), 2u);
  for (size_t n = 0; n < progress.size(); ++n) {
    const int i = static_cast<int>(n + 3 - progress.size());  // the report it carries: 1 or 2
    EXPECT_EQ(progress[n].downloadedBytes, 1024u * i);
    EXPECT_EQ(progress[n].progress, static_cast<float>(i));
    EXPECT_EQ(progress[n].elapsedTime, static_cast<float>(i));
    EXPECT_EQ(progress[n].speed, i + 0.5f);
  }
  EXPECT_EQ(outputSeenInCallback, L"C:\\out\\new.flv");
  recorder_.setOnNote(nullptr);
}

// What a host finds when it asks about a download from inside the notification that ends
// it: the record is gone (90) or, at best, shows the end state; never a running download.
// Every notification of the start comes on one library thread, not the host's.
TEST_F(EndToEnd, InsideItsEndNotificationADownloadIsGoneOrEnded) {
  load(Setting::Kind::Number, 3);
  struct SSeen {
    uint64_t id;
    uint32_t type;
    int32_t stateStatus;
    uint32_t state;
    int32_t outputStatus;
  };
  std::mutex seenLock;
  std::vector<SSeen> seen;
  recorder_.setOnNote([&](const SNote& note) {
    if (!IsFinal(note)) return;
    SSeen one{note.id, note.type, 0, 0, 0};
    one.stateStatus = lib()->getDownloadState(note.id, &one.state);
    wchar_t buffer[64] = {};
    uint32_t capacity = 64;
    one.outputStatus = lib()->getDownloadOutput(note.id, buffer, &capacity);
    std::lock_guard<std::mutex> guard(seenLock);
    seen.push_back(one);
  });
  const struct {
    const wchar_t* script;
    uint32_t endState;
  } cases[] = {{L"script:progress=1,complete", HRTMP_STATE_COMPLETED},
               {L"script:stopped", HRTMP_STATE_STOPPED},
               {L"script:error=7:9", HRTMP_STATE_FAILED}};
  std::vector<uint64_t> ids;
  for (const auto& c : cases) ids.push_back(add(c.script, L"C:\\out\\end.flv"));
  for (uint64_t id : ids) ASSERT_TRUE(waitFinal(id));
  recorder_.setOnNote(nullptr);
  int gone = 0;
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_EQ(seen.size(), ids.size());
  for (const SSeen& one : seen) {
    SCOPED_TRACE(testing::Message() << "download " << one.id);
    const uint32_t endState = cases[one.id - ids[0]].endState;
    if (one.stateStatus == HRTMP_E_NOT_FOUND) {
      ++gone;
    } else {
      EXPECT_EQ(one.stateStatus, HRTMP_OK);
      EXPECT_EQ(one.state, endState) << "a running state inside the end notification";
    }
    EXPECT_TRUE(one.outputStatus == HRTMP_OK || one.outputStatus == HRTMP_E_NOT_FOUND);
  }
  std::printf("[          ] record gone inside %d of %zu end notifications\n", gone, seen.size());
  const std::vector<SNote> notes = recorder_.notes();
  for (const SNote& note : notes) {
    EXPECT_EQ(note.threadId, notes.front().threadId);
    EXPECT_NE(note.threadId, ::GetCurrentThreadId());
  }
  // Soon after, from the host's thread, every one of them is unknown.
  for (uint64_t id : ids) {
    uint8_t exists = 1;
    for (int i = 0; i < 500 && exists != 0; ++i, ::Sleep(10)) ASSERT_EQ(lib()->existsDownload(id, &exists), HRTMP_OK);
    EXPECT_EQ(exists, 0);
    uint32_t value = 0;
    EXPECT_EQ(lib()->getDownloadState(id, &value), HRTMP_E_NOT_FOUND);
  }
}

// Stopping downloads from inside a notification waits for their runs, which do not need the
// notification thread: the calls return and the stopped notifications follow. A waiting
// download that stop-all removes gets none. Asked at the started notification, the
// downloader's command pipe may not be connected yet: the answer is then 803, and the
// download is stopped all the same.
TEST_F(EndToEnd, StopsCalledInsideANotificationReturnAndTheStoppedNotificationsFollow) {
  load(Setting::Kind::Number, 1);
  int32_t stopOne = -1, stopAll = -1;
  // A notification may come before add() has handed its download's identifier back, so the
  // downloads are told apart by their order: the first is alone when its started notification
  // comes, and the waiting one is registered after the running one (identifiers ascend).
  std::atomic<bool> firstStopped{false};
  std::atomic<uint64_t> running{0};
  recorder_.setOnNote([&](const SNote& note) {
    if (note.type == 22 && !firstStopped.exchange(true)) {
      const ULONGLONG before = ::GetTickCount64();
      stopOne = lib()->stopDownload(note.id);
      std::printf("[          ] hrtmp_stopDownload at the started notification took %llu ms\n",
                  ::GetTickCount64() - before);
    }
    // The corrected output of a download that waits behind a running one.
    if (note.type == 2 && running.load() != 0 && note.id > running.load()) stopAll = lib()->stopDownloadAll();
  });
  const uint64_t first = add(kIdle);
  ASSERT_TRUE(waitFinal(first));
  running = add(kIdle);
  ASSERT_TRUE(waitStarted(running));
  const uint64_t waiting = add(kIdle, L"C:\\out\\waiting.flv");
  ASSERT_TRUE(waitFinal(running));
  recorder_.setOnNote(nullptr);
  EXPECT_TRUE(stopOne == HRTMP_OK || stopOne == HRTMP_E_STOP_NOT_DELIVERED) << stopOne;
  EXPECT_TRUE(stopAll == HRTMP_OK || stopAll == HRTMP_E_STOP_NOT_DELIVERED) << stopAll;
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), first)), "22,27");
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), running)), "22,27");
  uint8_t exists = 1;
  ASSERT_EQ(lib()->existsDownload(waiting, &exists), HRTMP_OK);
  EXPECT_EQ(exists, 0);
  ::Sleep(1000);  // time enough for a wrongly started run to say so
  EXPECT_EQ(TypeList(NotesOf(recorder_.notes(), waiting)), "2");
}

TEST_F(EndToEnd, ACallbackPipeThatCannotBeCreatedFailsTheRunTwice) {
  load(Setting::Kind::Number, 1);
  // The library's callback pipe for the next download exists already (one instance only).
  const uint64_t next = 1;
  qvl::sys::UniqueHandle taken(
      ::CreateNamedPipeW(qvl::ipc::LocalPipePath(qvl::ipc::CallbackPipeName(::GetCurrentProcessId(), next)).c_str(),
                         PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 512, 512, 0, nullptr));
  ASSERT_TRUE(taken);
  ASSERT_EQ(add(kIdle), next);
  ASSERT_TRUE(waitFor([&](const std::vector<SNote>& notes) { return NotesOf(notes, next).size() >= 3; }));
  const std::vector<SNote> notes = NotesOf(recorder_.notes(), next);
  EXPECT_EQ(TypeList(notes), "22,25,25");
  EXPECT_EQ(notes[1].error1, static_cast<uint32_t>(HRTMP_E_UNSPECIFIED));
  EXPECT_EQ(notes[2].error1, static_cast<uint32_t>(HRTMP_E_CALLBACK_PIPE));
  EXPECT_EQ(notes[2].error2, static_cast<uint32_t>(HRTMP_ENGINE_ERROR_DETAIL));
}

TEST_F(EndToEnd, CustomCommandsReachRunningDownloadsInAscendingOrder) {
  load(Setting::Kind::Number, 3);
  std::vector<std::unique_ptr<CScriptSignal>> ready;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ready.push_back(std::make_unique<CScriptSignal>());
    // The second never answers commands, so the sending stops there for a while.
    ids.push_back(add(L"script:" + std::wstring(i == 1 ? L"hang," : L"") + L"signal=" + ready.back()->name()));
  }
  for (auto& signal : ready) ASSERT_TRUE(signal->wait());
  const uint64_t waiting = add(kIdle);

  EXPECT_EQ(lib()->sendCmd2Item(ids[0], nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(lib()->sendCmd2Item(waiting, L"/x"), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(lib()->sendCmd(nullptr), HRTMP_OK);
  EXPECT_EQ(lib()->sendCmd(L""), HRTMP_OK);

  // Sends go in ascending identifier order; ids were handed out ascending.
  auto commandsOf = [](uint64_t id) {
    return qvl::testtools::RecordPayloads(
        qvl::testtools::ReadRecord(qvl::testtools::RecordPath(::GetCurrentProcessId(), id)), L"command");
  };
  auto received = [&](uint64_t id, const std::wstring& text) {
    for (const std::wstring& command : commandsOf(id))
      if (command == L"10000 " + text) return true;
    return false;
  };
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_EQ(lib()->sendCmd(L"/all"), HRTMP_OK);
    sent = true;
  });
  // While the second downloader keeps the exchange waiting, the first has the command and
  // the third has not.
  bool secondHasIt = false;
  for (int i = 0; i < 500 && !secondHasIt; ++i, ::Sleep(10)) secondHasIt = received(ids[1], L"/all");
  ASSERT_TRUE(secondHasIt);
  EXPECT_TRUE(received(ids[0], L"/all"));
  EXPECT_FALSE(received(ids[2], L"/all"));
  // Queries, a stop and a new registration do not wait for that exchange.
  EXPECT_EQ(state(ids[0]), static_cast<uint32_t>(HRTMP_STATE_RUNNING));
  float speed = -1;
  EXPECT_EQ(lib()->getDownloadSpeed(ids[2], &speed), HRTMP_OK);
  EXPECT_EQ(lib()->stopDownload(ids[0]), HRTMP_OK);
  EXPECT_FALSE(sent) << "the host's calls waited for the command exchange";
  sender.join();
  EXPECT_TRUE(received(ids[2], L"/all"));

  EXPECT_EQ(lib()->sendCmd2Item(ids[1], L"/one"), HRTMP_OK) << "even when the downloader never answers";
  EXPECT_TRUE(received(ids[1], L"/one"));
}

}  // namespace
}  // namespace qvl::apitest
