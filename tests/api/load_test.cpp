// Load and faults through the exported functions, with the test downloader as zarn.exe.
#include "e2e_support.h"
#include "host_recorder.h"
#include "loaded_library_fixture.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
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

DWORD HandleCount() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

using LoadAndFaults = CLoadedLibraryFixture;

TEST_F(LoadAndFaults, TwoHundredDownloadsThroughALimitOf32) {
  load(Setting::Kind::Number, 32);
  // A first round lets the process's heaps and the system's caches grow to their working
  // size; what is measured is what the next 200 downloads leave behind.
  std::vector<uint64_t> warmUp;
  for (int i = 0; i < 32; ++i) warmUp.push_back(add(L"script:progress=3,complete"));
  ASSERT_TRUE(waitAllFinal(warmUp));
  ASSERT_TRUE(NoDownloaderWithin(10000));
  const DWORD handlesBefore = HandleCount();
  const size_t bytesBefore = PrivateBytes();

  std::vector<uint64_t> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(add(L"script:progress=3,complete"));
  ASSERT_TRUE(waitAllFinal(ids));
  const std::vector<SNote> notes = recorder_.notes();
  for (uint64_t id : ids) {
    const std::vector<SNote> mine = NotesOf(notes, id);
    // Progress records that were still waiting when a newer one came are left out; the
    // last one always arrives, and the ones that do come are in order.
    ASSERT_EQ(TypeListProgressOnce(mine), "22,26,28") << "id " << id << ": " << TypeList(mine);
    ASSERT_LE(mine.size(), 5u);
    for (size_t i = 2; i + 1 < mine.size(); ++i) EXPECT_LT(mine[i - 1].progress, mine[i].progress) << "id " << id;
    EXPECT_EQ(mine[mine.size() - 2].progress, 3.0f) << "id " << id;
  }
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
  EXPECT_TRUE(NoDownloaderWithin(10000));
  const DWORD handlesAfter = HandleCount();
  const size_t bytesAfter = PrivateBytes();
  EXPECT_LE(handlesAfter, handlesBefore + 10) << "before " << handlesBefore << " after " << handlesAfter;
  EXPECT_LE(bytesAfter, bytesBefore + (1u << 20)) << "before " << bytesBefore << " after " << bytesAfter;
}

TEST_F(LoadAndFaults, TenThousandRegistrationsThenTheLimitAndEveryQueryStillRight) {
  load(Setting::Kind::Number, 3);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(add(L"script:"), static_cast<uint64_t>(i + 1));
  uint64_t refused = 0;
  EXPECT_EQ(lib()->startDownload(&refused, L"x", L"script:", nullptr, kAnyOutput, 0), HRTMP_E_LIMIT);
  EXPECT_EQ(refused, 0u);
  uint32_t count = 0;
  ASSERT_EQ(lib()->downloadCount(&count), HRTMP_OK);
  ASSERT_EQ(count, 10000u);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t id = 0;
    ASSERT_EQ(lib()->downloadIdAt(i, &id), HRTMP_OK);
    ASSERT_EQ(id, i + 1u);
  }
  uint64_t id = 0;
  EXPECT_EQ(lib()->downloadIdAt(count, &id), HRTMP_E_NOT_FOUND);
  // The three newest of one clock tick run first; every other one waits.
  ASSERT_TRUE(recorder_.waitForCount(3));
  size_t running = 0, waiting = 0;
  for (uint64_t i = 1; i <= 10000; ++i) {
    uint32_t state = 0;
    ASSERT_EQ(lib()->getDownloadState(i, &state), HRTMP_OK);
    running += state == HRTMP_STATE_RUNNING ? 1 : 0;
    waiting += state == HRTMP_STATE_WAITING ? 1 : 0;
  }
  EXPECT_EQ(running, 3u);
  EXPECT_EQ(waiting, 9997u);
  wchar_t url[16];
  uint32_t capacity = 16;
  ASSERT_EQ(lib()->getDownloadUrl(5000, url, &capacity), HRTMP_OK);
  EXPECT_STREQ(url, L"script:");
}

TEST_F(LoadAndFaults, FourHostThreadsAtRandomWhileDownloadsStartAndEnd) {
  load(Setting::Kind::Number, 4);
  const wchar_t* scripts[] = {L"script:progress=2,complete", L"script:", L"script:error=5:6", L"script:exit",
                              L"script:progress=1,stopped"};
  std::vector<uint64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add(scripts[i % 5]));
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int op = 0; op < 150; ++op) {
        const uint64_t id = 1 + random() % 42;  // a few unknown ones too
        uint32_t number = 0;
        float value = 0;
        uint8_t flag = 0;
        wchar_t buffer[64];
        uint32_t capacity = 64;
        switch (random() % 8) {
          case 0:
            lib()->getDownloadState(id, &number);
            break;
          case 1:
            lib()->getDownloadProgress(id, &value);
            break;
          case 2:
            lib()->getDownloadOutput(id, buffer, &capacity);
            break;
          case 3:
            lib()->existsDownload(id, &flag);
            break;
          case 4:
            lib()->downloadCount(&number);
            break;
          case 5:
            lib()->sendCmd(L"/ping");
            break;
          case 6:
            lib()->sendCmd2Item(id, L"/ping");
            break;
          case 7:
            if (random() % 4 == 0) lib()->stopDownload(id);
            break;
        }
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  lib()->stopDownloadAll();  // its answer depends on which downloads were left
  // Every download either never started (stopped while waiting: no notification at all) or
  // ran and got exactly one final notification.
  std::vector<uint64_t> started;
  for (uint64_t id : ids) {
    const std::vector<SNote> mine = NotesOf(recorder_.notes(), id);
    if (!mine.empty()) started.push_back(id);
  }
  ASSERT_TRUE(waitAllFinal(started));
  const std::vector<SNote> notes = recorder_.notes();
  for (uint64_t id : ids) {
    const std::vector<SNote> mine = NotesOf(notes, id);
    if (mine.empty()) continue;
    EXPECT_EQ(mine.front().type, 22u) << "id " << id;
    EXPECT_EQ(FinalCount(mine), 1u) << "id " << id << ": " << TypeList(mine);
  }
  uint32_t count = 9;
  ASSERT_EQ(lib()->downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(LoadAndFaults, FaultyDownloadersEachEndWithOneFinalNotification) {
  load(Setting::Kind::Number, 4);
  CScriptSignal hangReady, killReady;
  const uint64_t hanging = add(L"script:hang,signal=" + hangReady.name());
  const uint64_t killed = add(L"script:progress=1,signal=" + killReady.name());
  const uint64_t noPipe = add(L"script:nopipe");
  const uint64_t quitter = add(L"script:exit");
  ASSERT_TRUE(hangReady.wait());
  ASSERT_TRUE(killReady.wait());

  // A downloader that never answers: the stop is not delivered, the download stops anyway.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(lib()->stopDownload(hanging), HRTMP_E_STOP_NOT_DELIVERED);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  std::printf("[          ] hrtmp_stopDownload of a downloader that never answers took %lld ms\n",
              static_cast<long long>(took.count()));

  DWORD pid = 0;
  for (int i = 0; i < 500 && pid == 0; ++i, ::Sleep(10)) pid = DownloaderOf(killed);
  ASSERT_NE(pid, 0u);
  qvl::sys::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  ASSERT_TRUE(::TerminateProcess(process.get(), 9));

  ASSERT_TRUE(waitAllFinal({hanging, killed, noPipe, quitter}, 60));
  const std::vector<SNote> notes = recorder_.notes();
  EXPECT_EQ(TypeList(NotesOf(notes, hanging)), "22,27");
  const std::vector<SNote> killedNotes = NotesOf(notes, killed);
  EXPECT_EQ(TypeList(killedNotes), "22,26,25");
  if (killedNotes.size() == 3) {
    // The end of the process or the broken callback pipe, whichever the item sees first.
    EXPECT_TRUE(killedNotes[2].error1 == HRTMP_E_DOWNLOADER_EXITED || killedNotes[2].error1 == HRTMP_E_PIPE_READ)
        << killedNotes[2].error1;
  }
  for (uint64_t id : {noPipe, quitter}) EXPECT_EQ(FinalCount(NotesOf(notes, id)), 1u) << TypeList(NotesOf(notes, id));

  // A hanging downloader still running when the engine stops: the stop returns all the same.
  CScriptSignal lateReady;
  add(L"script:hang,signal=" + lateReady.name());
  ASSERT_TRUE(lateReady.wait());
  EXPECT_EQ(lib()->stop(), HRTMP_OK);
  EXPECT_TRUE(NoDownloaderWithin(5000));
}

}  // namespace
}  // namespace qvl::apitest
