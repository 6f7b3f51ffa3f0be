// CDownloadEngine through its own operations, the way the exported functions and the items
// use it. Tests register on an engine that has not been started, so no scheduler runs and
// registered downloads stay waiting; tests that need delivery start it (without any
// downloads, or after the table has been emptied).
#include "engine/download_engine.h"
#include "host_recorder.h"
#include "log_capture.h"
#include "logger/log_level.h"
#include "sys/config.h"
#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace qvl::enginetest {
namespace {

using qvl::engine::CDownloadEngine;
using qvl::engine::EngineEvent;

// The output of the downloads whose output does not matter: a folder alone is not rebuilt, so
// it adds no parameter notification.
constexpr const wchar_t* kAnyOutput = L"C:\\zarn-test-out\\";
constexpr uint64_t kMarkerId = 0xFEED000000000001ull;

class DownloadEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { engine_.stop(); }

  void start() { ASSERT_EQ(engine_.start(), HRTMP_OK); }

  uint64_t add(const wchar_t* output = kAnyOutput, const wchar_t* title = L"title") {
    uint64_t id = 0;
    EXPECT_EQ(engine_.startDownload(&id, L"x", L"rtmp://host/app/stream", title, output, 1), HRTMP_OK);
    return id;
  }

  void listenWithObjectAndFunctions() {
    engine_.setHostCallback(&recorder_);
    engine_.setHostFunctions({CHostRecorder::started(), CHostRecorder::completed(), CHostRecorder::event23(),
                              CHostRecorder::event24(), CHostRecorder::stopped(), CHostRecorder::progress(),
                              CHostRecorder::failed(), CHostRecorder::paramChanged()});
  }

  // Everything queued before the marker has been delivered once the marker has.
  void drainThroughMarker() {
    EngineEvent marker;
    marker.id = kMarkerId;
    marker.type = qvl::engine::kEventEvent24;
    ASSERT_EQ(engine_.queueEvent(marker), 0);
    ASSERT_TRUE(recorder_.waitUntil([](const std::vector<SNote>& notes) {
      for (const SNote& note : notes)
        if (note.id == kMarkerId) return true;
      return false;
    }));
  }

  std::wstring output(uint64_t id) {
    wchar_t buffer[600];
    uint32_t capacity = 600;
    EXPECT_EQ(engine_.getDownloadOutput(id, buffer, &capacity), HRTMP_OK);
    return buffer;
  }

  CHostRecorder recorder_;
  CDownloadEngine engine_;
};

TEST_F(DownloadEngineTest, IdentifiersStartAtOneAndGoOnAcrossStopAndStart) {
  EXPECT_EQ(add(), 1u);
  EXPECT_EQ(add(), 2u);
  engine_.stopDownloadAll();
  start();
  engine_.stop();
  ASSERT_EQ(engine_.start(), HRTMP_OK);
  uint32_t count = 99;
  ASSERT_EQ(engine_.downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u) << "stop empties the tables";
  EXPECT_EQ(add(), 3u);
}

TEST_F(DownloadEngineTest, RequiredStringsAreChecked) {
  struct Case {
    const wchar_t* reserved;
    const wchar_t* url;
  } cases[] = {{nullptr, L"rtmp://h/a"}, {L"", L"rtmp://h/a"}, {L"x", nullptr}, {L"x", L""}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    uint64_t id = 77;
    EXPECT_EQ(engine_.startDownload(&id, c.reserved, c.url, L"t", L"o.flv", 0), HRTMP_E_INVALID_ARG);
    EXPECT_EQ(id, 77u);
  }
  uint32_t count = 99;
  ASSERT_EQ(engine_.downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(DownloadEngineTest, NullIdentifierOutStillRegisters) {
  ASSERT_EQ(engine_.startDownload(nullptr, L"x", L"rtmp://h/a", nullptr, kAnyOutput, 0), HRTMP_OK);
  uint64_t id = 0;
  ASSERT_EQ(engine_.downloadIdAt(0, &id), HRTMP_OK);
  EXPECT_EQ(id, 1u);
  wchar_t buffer[8];
  uint32_t capacity = 8;
  ASSERT_EQ(engine_.getDownloadTitle(id, buffer, &capacity), HRTMP_OK);
  EXPECT_STREQ(buffer, L"") << "a null title is stored as empty";
}

TEST_F(DownloadEngineTest, OutputPathIsRebuiltAndReported) {
  listenWithObjectAndFunctions();
  const std::wstring longName(300, L'n');
  struct Case {
    const wchar_t* given;
    std::wstring stored;
    bool reported;
  } cases[] = {
      {L"D:\\dl\\a?b*c.flv", L"D:\\dl\\a_b_c.flv", true},
      {L"D:\\dl\\x|y\"z<w>.flv", L"D:\\dl\\x_y_z_w_.flv", true},
      {L"D:\\dl\\video.flv", L"D:\\dl\\video.flv", true},
      {L"D:\\dl\\video", L"D:\\dl\\video.", true},
      {L"D:\\dl\\", L"D:\\dl\\", false},  // a null or empty output is refused (api_host_test)
      {L"video.flv", L"video.flv", true},
      {L"D:video.flv", L"D:\\video.flv", true},
      {L"\\video.flv", L"\\video.flv", true},
  };
  std::vector<uint64_t> ids;
  for (const Case& c : cases) ids.push_back(add(c.given));
  const std::wstring unsplittable = L"D:\\dl\\" + longName + L".flv";
  const uint64_t unsplittableId = add(unsplittable.c_str());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(output(ids[i]), cases[i].stored) << i;
  EXPECT_EQ(output(unsplittableId), unsplittable);

  // Deliver what the registrations queued; the downloads themselves are not wanted here.
  engine_.stopDownloadAll();
  start();
  drainThroughMarker();
  const std::vector<SNote> notes = recorder_.notes();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].given != nullptr ? cases[i].given : L"(null)");
    const std::vector<SNote> mine = NotesOf(notes, ids[i]);
    if (cases[i].reported) {
      ASSERT_EQ(mine.size(), 2u) << "object and function";
      for (const SNote& note : mine) {
        EXPECT_EQ(note.type, 2u);
        EXPECT_EQ(note.param, static_cast<uint32_t>(HRTMP_PARAM_OUTPUT));
      }
    } else {
      EXPECT_TRUE(mine.empty());
    }
  }
  EXPECT_TRUE(NotesOf(notes, unsplittableId).empty());
}

TEST_F(DownloadEngineTest, StringGetterBufferConvention) {
  const uint64_t id = add(kAnyOutput, L"abcde");
  wchar_t buffer[10];
  std::wmemset(buffer, L'x', 10);

  uint32_t capacity = 5;
  EXPECT_EQ(engine_.getDownloadTitle(id, buffer, &capacity), HRTMP_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 6u);
  EXPECT_EQ(buffer[0], L'x') << "the buffer is untouched";

  capacity = 0x80000000u;  // compared as a signed number: negative, so too small
  EXPECT_EQ(engine_.getDownloadTitle(id, buffer, &capacity), HRTMP_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 6u);

  capacity = 6;
  EXPECT_EQ(engine_.getDownloadTitle(id, buffer, &capacity), HRTMP_OK);
  EXPECT_STREQ(buffer, L"abcde");
  EXPECT_EQ(capacity, 6u);

  std::wmemset(buffer, L'x', 10);
  capacity = 10;
  EXPECT_EQ(engine_.getDownloadTitle(id, buffer, &capacity), HRTMP_OK);
  EXPECT_EQ(capacity, 10u) << "not set to the length";
  for (int i = 5; i < 10; ++i) EXPECT_EQ(buffer[i], L'\0') << "unit " << i;

  EXPECT_EQ(engine_.getDownloadTitle(id + 100, nullptr, nullptr), HRTMP_E_NOT_FOUND) << "unknown before null";
  EXPECT_EQ(engine_.getDownloadUrl(id, nullptr, &capacity), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.getDownloadOutput(id, buffer, nullptr), HRTMP_E_INVALID_ARG);
}

TEST_F(DownloadEngineTest, WaitingDownloadValuesUnknownIdsAndNullOuts) {
  const uint64_t id = add();
  const uint64_t unknown = id + 1;
  uint32_t state = 0;
  uint8_t complete = 9;
  float progress = -1, elapsed = -1, speed = -1;
  double duration = -1;
  EXPECT_EQ(engine_.getDownloadState(id, &state), HRTMP_OK);
  EXPECT_EQ(state, static_cast<uint32_t>(HRTMP_STATE_WAITING));
  EXPECT_EQ(engine_.isDownloadComplete(id, &complete), HRTMP_OK);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(engine_.getDownloadProgress(id, &progress), HRTMP_OK);
  EXPECT_EQ(engine_.getDownloadElapsedTime(id, &elapsed), HRTMP_OK);
  EXPECT_EQ(engine_.getDownloadSpeed(id, &speed), HRTMP_OK);
  EXPECT_EQ(engine_.getDownloadDuration(id, &duration), HRTMP_OK);
  EXPECT_EQ(progress, 0.0f);
  EXPECT_EQ(elapsed, 0.0f);
  EXPECT_EQ(speed, 0.0f);
  EXPECT_EQ(duration, 0.0);

  EXPECT_EQ(engine_.getDownloadState(unknown, &state), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(engine_.isDownloadComplete(unknown, &complete), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(engine_.getDownloadProgress(unknown, &progress), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(engine_.getDownloadElapsedTime(unknown, &elapsed), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(engine_.getDownloadSpeed(unknown, &speed), HRTMP_E_NOT_FOUND);
  EXPECT_EQ(engine_.getDownloadDuration(unknown, &duration), HRTMP_E_NOT_FOUND);

  EXPECT_EQ(engine_.getDownloadState(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.isDownloadComplete(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.getDownloadProgress(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.getDownloadElapsedTime(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.getDownloadSpeed(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.getDownloadDuration(id, nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.downloadCount(nullptr), HRTMP_E_INVALID_ARG);
  EXPECT_EQ(engine_.downloadIdAt(0, nullptr), HRTMP_E_INVALID_ARG);
}

TEST_F(DownloadEngineTest, EnumerationIsAscendingAndEndsAtTheCount) {
  for (int i = 0; i < 5; ++i) add();
  ASSERT_EQ(engine_.stopDownload(3), HRTMP_OK);
  uint32_t count = 0;
  ASSERT_EQ(engine_.downloadCount(&count), HRTMP_OK);
  ASSERT_EQ(count, 4u);
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t id = 0;
    ASSERT_EQ(engine_.downloadIdAt(i, &id), HRTMP_OK);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 4, 5}));
  uint64_t id = 0;
  EXPECT_EQ(engine_.downloadIdAt(count, &id), HRTMP_E_NOT_FOUND);
}

TEST_F(DownloadEngineTest, StoppingAWaitingDownloadRemovesItSilently) {
  listenWithObjectAndFunctions();
  const uint64_t id = add();
  EXPECT_EQ(engine_.stopDownload(id), HRTMP_OK);
  EXPECT_FALSE(engine_.existsDownload(id));
  EXPECT_EQ(engine_.stopDownload(id + 50), HRTMP_OK) << "unknown identifier";
  start();
  drainThroughMarker();
  EXPECT_TRUE(NotesOf(recorder_.notes(), id).empty());
}

TEST_F(DownloadEngineTest, EveryNotificationReachesObjectThenFunctionWithItsValues) {
  start();
  listenWithObjectAndFunctions();
  const uint64_t big = 0x0000000500000007ull;  // both halves of the 64-bit identifier matter
  engine_.onDownloadStarted(big + 1);
  engine_.onDownloadCompleted(big + 2);
  engine_.onDownloadEvent23(big + 3);
  engine_.onDownloadEvent24(big + 4);
  engine_.onDownloadStopped(big + 5);
  engine_.onDownloadProgress(big + 6, 0x0000000300000004ull, 1.5f, 2.25f, 3.125f);
  engine_.onDownloadFailed(big + 7, 0x80000001u, 200);
  engine_.onDownloadParamChanged(big + 8, 9);
  ASSERT_TRUE(recorder_.waitForCount(16));
  const std::vector<SNote> notes = recorder_.notes();
  ASSERT_EQ(notes.size(), 16u);
  EXPECT_EQ(TypeList(notes), "22,22,28,28,23,23,24,24,27,27,26,26,25,25,2,2");
  for (size_t i = 0; i < notes.size(); ++i) {
    const SNote& note = notes[i];
    EXPECT_EQ(note.via, i % 2 == 0 ? Via::Object : Via::Function) << i;
    EXPECT_EQ(note.id, big + 1 + i / 2) << i;
    EXPECT_NE(note.threadId, ::GetCurrentThreadId()) << "delivered on the dispatch thread";
  }
  for (size_t i : {10u, 11u}) {
    EXPECT_EQ(notes[i].downloadedBytes, 0x0000000300000004ull);
    EXPECT_EQ(notes[i].progress, 1.5f);
    EXPECT_EQ(notes[i].elapsedTime, 2.25f);
    EXPECT_EQ(notes[i].speed, 3.125f);
  }
  for (size_t i : {12u, 13u}) {
    EXPECT_EQ(notes[i].error1, 0x80000001u);
    EXPECT_EQ(notes[i].error2, 200u);
  }
  for (size_t i : {14u, 15u}) EXPECT_EQ(notes[i].param, 9u);
}

TEST_F(DownloadEngineTest, NotificationsQueuedBeforeRegistrationArriveInOrderOnceRegistered) {
  start();
  engine_.onDownloadStarted(11);
  engine_.onDownloadProgress(11, 1, 1, 1, 1);
  engine_.onDownloadCompleted(11);
  // Give the dispatcher time to look at the queue while nobody listens; the records must
  // survive that.
  ::Sleep(200);
  EXPECT_TRUE(recorder_.notes().empty());
  engine_.setHostFunctions({CHostRecorder::started(), CHostRecorder::completed(), nullptr, nullptr, nullptr,
                            CHostRecorder::progress(), nullptr, nullptr});
  ASSERT_TRUE(recorder_.waitForCount(3));
  EXPECT_EQ(TypeList(recorder_.notes()), "22,26,28");
}

TEST_F(DownloadEngineTest, ItemNotificationsAreDroppedAfterStopButTheRunTasksOwnRecordIsKept) {
  start();
  engine_.stop();
  engine_.onDownloadStarted(5);
  engine_.onDownloadParamChanged(5, 1);
  EngineEvent runFailure;
  runFailure.id = 6;
  runFailure.type = qvl::engine::kEventFailed;
  runFailure.error1 = HRTMP_E_LAUNCH;
  runFailure.error2 = HRTMP_ENGINE_ERROR_DETAIL;
  EXPECT_EQ(engine_.queueEvent(runFailure), 0);
  start();
  listenWithObjectAndFunctions();
  drainThroughMarker();
  const std::vector<SNote> notes = recorder_.notes();
  EXPECT_TRUE(NotesOf(notes, 5).empty());
  ASSERT_EQ(NotesOf(notes, 6).size(), 2u);
  EXPECT_EQ(NotesOf(notes, 6)[0].error1, static_cast<uint32_t>(HRTMP_E_LAUNCH));
}

// Reserves every free piece of the process's address space for its lifetime, so that no new
// thread can get a stack. The heap is grown first, so that small allocations still succeed.
//
// Only in the 32-bit build (the x86 suite runs these tests on the same sources). Wine keeps one
// byte of memory per reserved 4 KB page, so filling a 64-bit process's address space (until
// Linux's 65530 mappings per process are used up, some 51 TB) takes 13 GB of memory: beside
// another suite doing the same, that exhausts the machine's memory, the kernel kills what it
// must and every other program of the machine stalls for many seconds.
#if defined(_WIN64)
#define SKIP_WITHOUT_SMALL_ADDRESS_SPACE() \
  GTEST_SKIP() << "run by the x86 suite: filling a 64-bit address space costs 13 GB of memory under Wine"
#else
#define SKIP_WITHOUT_SMALL_ADDRESS_SPACE() static_cast<void>(0)
#endif

class CAddressSpaceFiller {
 public:
  CAddressSpaceFiller() {
    std::vector<std::unique_ptr<char[]>> warm;
    for (int i = 0; i < 4096; ++i) warm.emplace_back(new char[256]);
    warm.clear();
    for (size_t size = size_t{1} << 30; size >= 64 * 1024; size /= 2) {
      while (void* region = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) regions_.push_back(region);
    }
  }
  ~CAddressSpaceFiller() {
    for (void* region : regions_) ::VirtualFree(region, 0, MEM_RELEASE);
  }
  CAddressSpaceFiller(const CAddressSpaceFiller&) = delete;
  CAddressSpaceFiller& operator=(const CAddressSpaceFiller&) = delete;

 private:
  std::vector<void*> regions_;
};

TEST_F(DownloadEngineTest, AStartWithoutThreadsFailsAndLeavesTheEngineStopped) {
  SKIP_WITHOUT_SMALL_ADDRESS_SPACE();
  int32_t result = HRTMP_OK;
  {
    // No assertion in here: reporting a failure needs a thread too.
    CAddressSpaceFiller filler;
    result = engine_.start();
  }
  EXPECT_EQ(result, HRTMP_E_NOT_STARTED);
  EXPECT_FALSE(engine_.isStarted());
  uint64_t id = 0;
  EXPECT_EQ(engine_.startDownload(&id, L"x", L"rtmp://h/a/s", nullptr, nullptr, 0), HRTMP_E_NOT_STARTED);
  // With room again, the next start works and delivers.
  start();
  listenWithObjectAndFunctions();
  drainThroughMarker();
}

// With the address space full the heap cannot grow: this takes every block of kBlockBytes
// it can still give and hands one back, so small allocations still succeed and none of
// 64 KB (a pipe message buffer) does.
class CHeapWithoutLargeBlocks {
 public:
  static constexpr size_t kBlockBytes = 16 * 1024;

  CHeapWithoutLargeBlocks() {
    blocks_.reserve(size_t{1} << 16);
    while (blocks_.size() < blocks_.capacity()) {
      void* block = std::malloc(kBlockBytes);
      if (block == nullptr) break;
      blocks_.push_back(block);
    }
    if (!blocks_.empty()) {
      std::free(blocks_.back());
      blocks_.pop_back();
    }
  }
  ~CHeapWithoutLargeBlocks() {
    for (void* block : blocks_) std::free(block);
  }
  CHeapWithoutLargeBlocks(const CHeapWithoutLargeBlocks&) = delete;
  CHeapWithoutLargeBlocks& operator=(const CHeapWithoutLargeBlocks&) = delete;

 private:
  std::vector<void*> blocks_;
};

TEST_F(DownloadEngineTest, ADownloadWhoseItemCannotBeBuiltStillGetsItsFinalNotification) {
  SKIP_WITHOUT_SMALL_ADDRESS_SPACE();
  start();
  uint64_t id = 0;
  int32_t added = -1;
  bool ended = false;
  {
    // Nothing in here that allocates more than a little: no assertions, no notifications
    // (nobody listens yet, so the dispatcher keeps what is queued).
    CAddressSpaceFiller filler;
    CHeapWithoutLargeBlocks heap;
    added = engine_.startDownload(&id, L"x", L"rtmp://h/a/s", nullptr, kAnyOutput, 0);
    for (int i = 0; i < 2000 && added == HRTMP_OK && !ended; ++i) {
      ::Sleep(5);
      ended = !engine_.existsDownload(id);
    }
  }
  ASSERT_EQ(added, HRTMP_OK);
  EXPECT_TRUE(ended) << "the run ended by itself";
  listenWithObjectAndFunctions();
  drainThroughMarker();
  const std::vector<SNote> notes = NotesOf(recorder_.notes(), id);
  EXPECT_EQ(TypeList(notes), "25,25") << "not started; one failure through each form";
  for (const SNote& note : notes) {
    EXPECT_EQ(note.error1, static_cast<uint32_t>(HRTMP_E_LAUNCH));
    EXPECT_EQ(note.error2, static_cast<uint32_t>(HRTMP_ENGINE_ERROR_DETAIL));
  }
  uint32_t count = 99;
  ASSERT_EQ(engine_.downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);
}

// The engine reads PreLaunchWait as it is made, as it reads DownloadThreads, and keeps its
// default for a value out of range.
TEST(DownloadEngineSettings, PreLaunchWaitIsReadAtConstruction) {
  struct Case {
    bool stored;
    DWORD value;
    DWORD expected;
  } cases[] = {{false, 0, 500}, {true, 0, 0}, {true, 120, 120}, {true, 500, 500}, {true, 501, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.value));
    qvl::sys::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                                nullptr),
              ERROR_SUCCESS);
    if (c.stored) {
      ASSERT_EQ(::RegSetValueExW(key.get(), qvl::sys::kPreLaunchWaitValue, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&c.value), sizeof(c.value)),
                ERROR_SUCCESS);
    }
    CDownloadEngine engine;
    ::RegDeleteValueW(key.get(), qvl::sys::kPreLaunchWaitValue);
    EXPECT_EQ(engine.preLaunchWaitMs(), c.expected);
  }
}

TEST_F(DownloadEngineTest, StartDownloadAfterStopRegistersNothing) {
  start();
  engine_.stop();
  uint64_t id = 42;
  EXPECT_EQ(engine_.startDownload(&id, L"x", L"rtmp://h/a", nullptr, nullptr, 0), HRTMP_E_NOT_STARTED);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(engine_.nextDownloadId(), 1u) << "no identifier was taken";
}

TEST_F(DownloadEngineTest, QueueRefusesIdentifierZeroAndHoldsAtMost50000) {
  EngineEvent event;
  event.type = qvl::engine::kEventStarted;
  EXPECT_EQ(engine_.queueEvent(event), 1);
  event.id = 1;
  for (size_t i = 0; i < qvl::engine::kMaxQueuedEvents; ++i) ASSERT_EQ(engine_.queueEvent(event), 0) << i;
  EXPECT_EQ(engine_.queueEvent(event), HRTMP_E_LIMIT);
}

// A host that registers late (or blocks in a notification) must still hear how each
// download ended: final notifications are never refused, a download's progress records
// collapse into its latest one, and only the other records meet the bound.
TEST_F(DownloadEngineTest, AFullQueueKeepsEveryEndAndTheLatestProgressOfEachDownload) {
  constexpr uint64_t kFiller = 4;
  constexpr uint32_t kProgressPerDownload = 20000;
  const auto event = [](uint64_t id, uint32_t type) {
    EngineEvent e;
    e.id = id;
    e.type = type;
    return e;
  };
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_EQ(engine_.queueEvent(event(id, qvl::engine::kEventStarted)), 0);
  for (uint32_t i = 1; i <= kProgressPerDownload; ++i) {
    for (uint64_t id = 1; id <= 3; ++id) {
      EngineEvent progress = event(id, qvl::engine::kEventProgress);
      progress.downloadedBytes = i * 1000ull + id;
      ASSERT_EQ(engine_.queueEvent(progress), 0) << i;
    }
  }
  // Fill the rest of the bound with parameter records; then it refuses them.
  size_t accepted = 0;
  for (uint32_t i = 0; i < qvl::engine::kMaxQueuedEvents; ++i) {
    EngineEvent param = event(kFiller, qvl::engine::kEventParamChanged);
    param.param = i;
    if (engine_.queueEvent(param) == 0) ++accepted;
  }
  EXPECT_EQ(accepted, qvl::engine::kMaxQueuedEvents - 6);
  EXPECT_EQ(engine_.queueEvent(event(kFiller, qvl::engine::kEventStarted)), HRTMP_E_LIMIT);
  EXPECT_EQ(engine_.queueEvent(event(kFiller, qvl::engine::kEventProgress)), HRTMP_E_LIMIT) << "no predecessor";
  EXPECT_EQ(engine_.queueEvent(event(1, qvl::engine::kEventCompleted)), 0);
  EXPECT_EQ(engine_.queueEvent(event(2, qvl::engine::kEventStopped)), 0);
  EngineEvent failed = event(3, qvl::engine::kEventFailed);
  failed.error1 = 7;
  failed.error2 = 9;
  EXPECT_EQ(engine_.queueEvent(failed), 0);

  engine_.setHostCallback(&recorder_);
  start();
  const size_t expected = 3 + 3 + accepted + 3;
  ASSERT_TRUE(recorder_.waitForCount(expected));
  const std::vector<SNote> notes = recorder_.notes();
  ASSERT_EQ(notes.size(), expected);
  const uint32_t ends[] = {qvl::engine::kEventCompleted, qvl::engine::kEventStopped, qvl::engine::kEventFailed};
  for (uint64_t id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const std::vector<SNote> own = NotesOf(notes, id);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0].type, qvl::engine::kEventStarted);
    EXPECT_EQ(own[1].type, qvl::engine::kEventProgress);
    EXPECT_EQ(own[1].downloadedBytes, kProgressPerDownload * 1000ull + id) << "the latest progress";
    EXPECT_EQ(own[2].type, ends[id - 1]);
  }
  EXPECT_EQ(notes.back().error1, 7u);
  EXPECT_EQ(notes.back().error2, 9u);
  const std::vector<SNote> params = NotesOf(notes, kFiller);
  ASSERT_EQ(params.size(), accepted);
  for (size_t i = 0; i < params.size(); ++i) ASSERT_EQ(params[i].param, i) << "in queue order";
}

TEST_F(DownloadEngineTest, TenThousandRegistrationsThenTheLimit) {
  listenWithObjectAndFunctions();
  for (size_t i = 0; i < qvl::engine::kMaxDownloads; ++i) {
    ASSERT_EQ(engine_.startDownload(nullptr, L"x", L"rtmp://h/a", nullptr, kAnyOutput, 0), HRTMP_OK) << i;
  }
  uint64_t id = 0;
  EXPECT_EQ(engine_.startDownload(&id, L"x", L"rtmp://h/a", nullptr, L"D:\\a?.flv", 0), HRTMP_E_LIMIT);
  EXPECT_EQ(id, 0u);
  uint64_t last = 0;
  ASSERT_EQ(engine_.downloadIdAt(9999, &last), HRTMP_OK);
  EXPECT_EQ(last, 10000u);
  EXPECT_EQ(engine_.nextDownloadId(), 10002u) << "the refused registration used up its identifier";
  engine_.stopDownloadAll();
  start();
  drainThroughMarker();
  const std::vector<SNote> refused = NotesOf(recorder_.notes(), 10001);
  EXPECT_EQ(refused.size(), 2u) << "the correction of the refused registration is still reported";
}

// Records the eight words of a send-RTMP call and answers with a result of its own.
class CSendRecorder final : public hrtmp::ISendRtmpPacketCallback {
 public:
  explicit CSendRecorder(int32_t result) : result_(result) {}
  int32_t __cdecl sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                 uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) override {
    ++calls;
    lastResponse = response;
    lastId = id;
    lastSocket = socket;
    lastType = packetType;
    lastSize = packetSize;
    lastData = packetData;
    lastCapacity = responseCapacity;
    return result_;
  }
  int calls = 0;
  uint8_t* lastResponse = nullptr;
  uint64_t lastId = 0;
  int32_t lastSocket = 0, lastType = 0;
  uint32_t lastSize = 0, lastCapacity = 0;
  const uint8_t* lastData = nullptr;

 private:
  int32_t result_;
};

int g_sendFunctionCalls = 0;
int32_t __cdecl sendFunction(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) {
  ++g_sendFunctionCalls;
  return 5;
}

TEST_F(DownloadEngineTest, SendRtmpPacketGoesToTheObjectFirstAndToNobodyWhileStopping) {
  uint8_t response[16];
  const uint8_t packet[3] = {1, 2, 3};
  auto send = [&] { return engine_.sendRtmpPacket(response, 0x100000002ull, -7, 20, 3, packet, 16); };
  g_sendFunctionCalls = 0;
  EXPECT_EQ(send(), -1) << "nothing registered";

  engine_.setHostSendRtmpFunction(&sendFunction);
  EXPECT_EQ(send(), 5);
  EXPECT_EQ(g_sendFunctionCalls, 1);

  CSendRecorder object(3);
  engine_.setHostSendRtmp(&object);
  EXPECT_EQ(send(), 3);
  EXPECT_EQ(g_sendFunctionCalls, 1) << "with an object registered the function is not asked";
  EXPECT_EQ(object.calls, 1);
  EXPECT_EQ(object.lastResponse, response);
  EXPECT_EQ(object.lastId, 0x100000002ull);
  EXPECT_EQ(object.lastSocket, -7);
  EXPECT_EQ(object.lastType, 20);
  EXPECT_EQ(object.lastSize, 3u);
  EXPECT_EQ(object.lastData, packet);
  EXPECT_EQ(object.lastCapacity, 16u);

  start();
  engine_.stop();
  EXPECT_EQ(send(), -1);
  EXPECT_EQ(object.calls, 1);
}

TEST_F(DownloadEngineTest, LoggedUrlHidesThePasswordButTheStoredOneIsIntact) {
  qvl::itemtest::CLogCapture::Install();
  qvl::itemtest::CLogCapture::Clear();
  uint64_t id = 0;
  const wchar_t* url = L"rtmp://user:secret@host/app/stream";
  ASSERT_EQ(engine_.startDownload(&id, L"x", url, L"t", L"D:\\o.flv", 2), HRTMP_OK);
  const std::vector<std::wstring> traces = qvl::itemtest::CLogCapture::Texts(qvl::logger::kLevelTrace);
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[0],
            L"Start download. Url: 'rtmp://***@host/app/stream'. Title: 't'. Output: 'D:\\o.flv'. Format: 2. ");
  EXPECT_EQ(traces[1], L"Start download. Output was corrected: 'D:\\o.flv'.");
  for (const auto& line : qvl::itemtest::CLogCapture::Lines()) EXPECT_EQ(line.text.find(L"secret"), std::wstring::npos);
  wchar_t buffer[64];
  uint32_t capacity = 64;
  ASSERT_EQ(engine_.getDownloadUrl(id, buffer, &capacity), HRTMP_OK);
  EXPECT_STREQ(buffer, url);
}

}  // namespace
}  // namespace qvl::enginetest
