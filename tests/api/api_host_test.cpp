// zarnlib.dll as a mingw-built host sees it: loaded with LoadLibraryW, called through
// GetProcAddress pointers, unloaded with FreeLibrary. Each test loads a fresh copy, so every
// test starts with a new engine (identifiers from 1) and ends with the library's detach.
#include "e2e_support.h"
#include "host_recorder.h"
#include "loaded_library_fixture.h"

#include "sys/config.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl::apitest {
namespace {

using qvl::enginetest::CHostRecorder;
using qvl::enginetest::NotesOf;
using qvl::enginetest::SNote;
using qvl::enginetest::Via;

using PFN_zarnprobe_queueEvent = int32_t(__cdecl*)(uint64_t, uint32_t, uint64_t, float, float, float, uint32_t,
                                                   uint32_t, uint32_t);

// Each test loads a fresh library in SetUp; the engine is not started.
class ZarnLibHost : public CLoadedLibraryFixture {
 protected:
  void SetUp() override { loadLibrary(); }

  uint64_t add(const wchar_t* output = kAnyOutput) {
    return CLoadedLibraryFixture::add(L"rtmp://host/app/stream", output);
  }
};

// The functions that need a started engine, each called with harmless arguments.
std::vector<std::pair<const char*, std::function<int32_t(const CZarnLib&)>>> StartedOnlyCalls() {
  static uint64_t id;
  static uint8_t flag;
  static uint32_t number;
  static float value;
  static double duration;
  static wchar_t buffer[8];
  static uint32_t capacity = 8;
  return {
      {"startDownload", [](const CZarnLib& l) { return l->startDownload(&id, L"x", L"rtmp://h/a", L"t", L"o", 0); }},
      {"pauseDownload", [](const CZarnLib& l) { return l->pauseDownload(1); }},
      {"resumeDownload", [](const CZarnLib& l) { return l->resumeDownload(1); }},
      {"stopDownload", [](const CZarnLib& l) { return l->stopDownload(1); }},
      {"stopDownloadAll", [](const CZarnLib& l) { return l->stopDownloadAll(); }},
      {"existsDownload", [](const CZarnLib& l) { return l->existsDownload(1, &flag); }},
      {"downloadCount", [](const CZarnLib& l) { return l->downloadCount(&number); }},
      {"downloadIdAt", [](const CZarnLib& l) { return l->downloadIdAt(0, &id); }},
      {"getDownloadUrl", [](const CZarnLib& l) { return l->getDownloadUrl(1, buffer, &capacity); }},
      {"getDownloadTitle", [](const CZarnLib& l) { return l->getDownloadTitle(1, buffer, &capacity); }},
      {"getDownloadOutput", [](const CZarnLib& l) { return l->getDownloadOutput(1, buffer, &capacity); }},
      {"getDownloadDuration", [](const CZarnLib& l) { return l->getDownloadDuration(1, &duration); }},
      {"isDownloadComplete", [](const CZarnLib& l) { return l->isDownloadComplete(1, &flag); }},
      {"getDownloadState", [](const CZarnLib& l) { return l->getDownloadState(1, &number); }},
      {"getDownloadProgress", [](const CZarnLib& l) { return l->getDownloadProgress(1, &value); }},
      {"getDownloadElapsedTime", [](const CZarnLib& l) { return l->getDownloadElapsedTime(1, &value); }},
      {"getDownloadSpeed", [](const CZarnLib& l) { return l->getDownloadSpeed(1, &value); }},
      {"sendCmd2Item", [](const CZarnLib& l) { return l->sendCmd2Item(1, L"x"); }},
      {"sendCmd", [](const CZarnLib& l) { return l->sendCmd(L"x"); }},
  };
}

TEST_F(ZarnLibHost, ResumeIsTheSameEntryPointAsPause) {
  EXPECT_EQ(lib().raw("hrtmp_resumeDownload"), lib().raw("hrtmp_pauseDownload"));
  EXPECT_NE(lib().raw("hrtmp_start"), lib().raw("hrtmp_stop"));
}

TEST_F(ZarnLibHost, GuardsBeforeStartAfterStopAndWhileStarted) {
  for (const auto& [name, call] : StartedOnlyCalls()) EXPECT_EQ(call(lib()), HRTMP_E_NOT_STARTED) << name;
  EXPECT_EQ(lib()->setDownloadCallback(nullptr), HRTMP_OK);
  EXPECT_EQ(lib()->setSendRtmpPacketCallback(nullptr), HRTMP_OK);
  EXPECT_EQ(lib()->setSendRtmpPacketCallbackFunctions(nullptr), HRTMP_OK);
  EXPECT_EQ(lib()->stop(), HRTMP_OK) << "stop without start";

  ASSERT_EQ(lib()->start(), HRTMP_OK);
  ASSERT_EQ(lib()->start(), HRTMP_OK) << "a second start is harmless";
  EXPECT_EQ(lib()->pauseDownload(1), HRTMP_E_NOT_SUPPORTED);
  EXPECT_EQ(lib()->resumeDownload(7), HRTMP_E_NOT_SUPPORTED);
  uint32_t count = 9;
  EXPECT_EQ(lib()->downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(lib()->stop(), HRTMP_OK);
  for (const auto& [name, call] : StartedOnlyCalls()) EXPECT_EQ(call(lib()), HRTMP_E_NOT_STARTED) << name;
}

// Through the DLL and before hrtmp_start: the version as numbers and text, and the error
// texts, both with the string getters' buffer convention.
TEST_F(ZarnLibHost, VersionAndErrorTextFollowTheBufferConventionWithoutAStart) {
  uint32_t major = 0, minor = 0, patch = 0;
  wchar_t text[64] = {};
  uint32_t capacity = 64;
  ASSERT_EQ(lib()->getVersion(&major, &minor, &patch, text, &capacity), HRTMP_OK);
  const std::wstring numbers = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(patch);
  EXPECT_EQ(std::wstring(text), numbers);
  EXPECT_EQ(capacity, 64u) << "left as it was";
  // The header's compile-time version is the loaded library's.
  EXPECT_EQ(major, static_cast<uint32_t>(ZARNLIB_VERSION_MAJOR));
  EXPECT_EQ(minor, static_cast<uint32_t>(ZARNLIB_VERSION_MINOR));
  EXPECT_EQ(patch, static_cast<uint32_t>(ZARNLIB_VERSION_PATCH));
  EXPECT_EQ(major * 10000 + minor * 100 + patch, static_cast<uint32_t>(ZARNLIB_VERSION));

  const struct {
    const char* what;
    std::function<int32_t(wchar_t*, uint32_t*)> call;
  } getters[] = {
      {"version", [this](wchar_t* b, uint32_t* c) { return lib()->getVersion(nullptr, nullptr, nullptr, b, c); }},
      {"error text", [this](wchar_t* b, uint32_t* c) { return lib()->getErrorText(1018, b, c); }},
      {"failure text", [this](wchar_t* b, uint32_t* c) { return lib()->getFailureText(1003, 10061, b, c); }},
  };
  for (const auto& getter : getters) {
    SCOPED_TRACE(getter.what);
    wchar_t full[256] = {};
    uint32_t room = 256;
    ASSERT_EQ(getter.call(full, &room), HRTMP_OK);
    const uint32_t length = static_cast<uint32_t>(std::wstring(full).size());
    ASSERT_GT(length, 0u);
    wchar_t small[256] = {L'u'};
    uint32_t tight = length;
    EXPECT_EQ(getter.call(small, &tight), HRTMP_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(tight, length + 1);
    EXPECT_EQ(small[0], L'u') << "untouched";
    EXPECT_EQ(getter.call(small, &tight), HRTMP_OK);
    EXPECT_EQ(std::wstring(small), std::wstring(full));
    EXPECT_EQ(getter.call(nullptr, &tight), HRTMP_E_INVALID_ARG);
    EXPECT_EQ(getter.call(small, nullptr), HRTMP_E_INVALID_ARG);
  }
  EXPECT_EQ(lib()->getErrorText(1099, text, &capacity), HRTMP_E_NOT_FOUND);
}

// Through the DLL and before hrtmp_start: a failure's pair in words. Each sentence begins with
// error1's own and holds what error2 means; a Windows error keeps its name and number beside
// the system's text (Wine's message table lacks many). Codes that are no failure value
// (status codes, unknown numbers) have none.
TEST_F(ZarnLibHost, FailureTextExplainsBothValuesOfAFailure) {
  const struct {
    uint32_t error1;
    uint32_t error2;
    const wchar_t* holds;
  } cases[] = {
      {1003, 10061, L"(Windows error 10061 WSAECONNREFUSED"},
      {1002, 11001, L"Windows error 11001 WSAHOST_NOT_FOUND"},
      {1007, 0, L"(the server closed the connection)."},
      {1007, 10054, L"Windows error 10054 WSAECONNRESET"},
      {1009, 3, L"Windows error 3 ERROR_PATH_NOT_FOUND"},
      {HRTMP_E_PIPE_READ, 109, L"Windows error 109 ERROR_BROKEN_PIPE"},
      {1018, 2148204810u, L"CERT_E_CHAINING (0x800B010A): the chain leads to no known root"},
      {1018, 0x800B010F, L"CERT_E_CN_NO_MATCH (0x800B010F)"},
      {1018, 2, L"loading TlsCaFile failed: Windows error 2 ERROR_FILE_NOT_FOUND"},
      {1017, 0x80090326, L"SEC_E_ILLEGAL_MESSAGE (0x80090326)"},
      {1017, 1, L"(no answer in time)."},
      {1026, 0x80090330, L"SEC_E_DECRYPT_FAILURE (0x80090330)"},
      {1026, 0x80091234, L"(status 0x80091234"},
      {1019, 1, L"(authentication failed: a wrong user or password)."},
      {1004, 2, L"(the server answered another RTMP version)."},
      {1006, 1, L"NetStream.Play.StreamNotFound"},
      {1008, 30, L"(stall time 30 s)."},
      {1012, 3, L"(no answer to play)."},
      {1015, 3, L"262,144 values"},
      {1022, 7, L"(the format given was 7)."},
      {1023, 1716281667, L"(the codec fLaC (FourCC 1716281667))."},
      {1023, 11, L"(the FLV codec id or sound format 11)."},
      {1024, 2, L"(option 2 after the URL (1 = the first))."},
      {1025, 95, L"(the file holds 95 s of media)."},
      {1027, 503, L"(HTTP status 503)."},
      {1029, 407, L"(HTTP status 407: it wants a login"},
      {HRTMP_E_LAUNCH, HRTMP_ENGINE_ERROR_DETAIL, L"(the library's second report; the log gives the cause)."},
      {1006, 9, L"(detail 9)."},
      {1001, 0, L"application and a stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error1 << "/" << c.error2);
    wchar_t sentence[512] = {};
    uint32_t capacity = 512;
    wchar_t code[512] = {};
    uint32_t room = 512;
    ASSERT_EQ(lib()->getFailureText(c.error1, c.error2, sentence, &capacity), HRTMP_OK);
    ASSERT_EQ(lib()->getErrorText(c.error1, code, &room), HRTMP_OK);
    const std::wstring text(sentence), own(code);
    EXPECT_EQ(text.compare(0, own.size() - 1, own, 0, own.size() - 1), 0) << "begins with error1's: " << text;
    EXPECT_NE(text.find(c.holds), std::wstring::npos) << text;
    EXPECT_EQ(text.back(), L'.') << text;
  }
  for (uint32_t none : {0u, 2u, 7u, 90u, 803u, 999u, 1000u, 1099u}) {
    wchar_t untouched[8] = {L'x'};
    uint32_t capacity = 8;
    EXPECT_EQ(lib()->getFailureText(none, 0, untouched, &capacity), HRTMP_E_NOT_FOUND) << none;
    EXPECT_EQ(untouched[0], L'x') << none;
  }
}

// What the downloader would refuse at once is refused at registration, with its own status:
// nothing is registered, no identifier is written and no downloader starts.
TEST_F(ZarnLibHost, ArgumentsTheDownloaderWouldRefuseAreRefusedAtRegistration) {
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  struct SCase {
    const wchar_t* url;
    const wchar_t* output;
    int32_t format;
    int32_t status;
  };
  const SCase cases[] = {
      {L"rtmp://h/app/s", nullptr, 0, HRTMP_E_INVALID_ARG},
      {L"rtmp://h/app/s", L"", 0, HRTMP_E_INVALID_ARG},
      {L"rtmp://h/app/s", L"C:\\o.flv", 3, HRTMP_E_BAD_FORMAT},
      {L"rtmp://h/app/s", L"C:\\o.flv", -1, HRTMP_E_BAD_FORMAT},
      {L"rtmp://h/app/s bogus=1", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s stop=abc", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s live=live TOKEN", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s conn=O:1", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s swfsize=10", L"C:\\o.flv", 1, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s reconnect=101", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
      {L"rtmp://h/app/s reconnect=2 stall=0", L"C:\\o.flv", 0, HRTMP_E_BAD_OPTION},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "url " << c.url << " format " << c.format);
    uint64_t id = 77;
    EXPECT_EQ(lib()->startDownload(&id, L"x", c.url, L"t", c.output, c.format), c.status);
    EXPECT_EQ(id, 77u);
  }
  uint32_t count = 99;
  ASSERT_EQ(lib()->downloadCount(&count), HRTMP_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(LiveDownloaders().empty());
  // The two statuses have their sentences.
  wchar_t text[256];
  for (int32_t status : {HRTMP_E_BAD_FORMAT, HRTMP_E_BAD_OPTION}) {
    uint32_t capacity = 256;
    EXPECT_EQ(lib()->getErrorText(static_cast<uint32_t>(status), text, &capacity), HRTMP_OK) << status;
  }
  EXPECT_EQ(lib()->stop(), HRTMP_OK);
}

TEST_F(ZarnLibHost, IdentifiersStartAtOneAfterLoadingAndGoOnAcrossStopAndStart) {
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  EXPECT_EQ(add(), 1u);
  EXPECT_EQ(add(), 2u);
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  uint8_t exists = 9;
  ASSERT_EQ(lib()->existsDownload(1, &exists), HRTMP_OK);
  EXPECT_EQ(exists, 0) << "stop empties the tables";
  EXPECT_EQ(add(), 3u);
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
}

TEST_F(ZarnLibHost, CorrectedOutputReachesTheObjectAndThenTheFunction) {
  listen();
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  add();
  const uint64_t id = add(L"D:\\dl\\a?b*c.flv");
  auto parameterNotes = [](const std::vector<SNote>& all) {
    std::vector<SNote> result;
    for (const SNote& note : all)
      if (note.type == 2) result.push_back(note);
    return result;
  };
  ASSERT_TRUE(recorder_.waitUntil([&](const std::vector<SNote>& all) { return parameterNotes(all).size() >= 2; }));
  const std::vector<SNote> notes = parameterNotes(recorder_.notes());
  ASSERT_EQ(notes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(notes[i].via, i == 0 ? Via::Object : Via::Function);
    EXPECT_EQ(notes[i].type, 2u);
    EXPECT_EQ(notes[i].id, id);
    EXPECT_EQ(notes[i].param, static_cast<uint32_t>(HRTMP_PARAM_OUTPUT));
  }
  wchar_t output[64];
  uint32_t capacity = 64;
  ASSERT_EQ(lib()->getDownloadOutput(id, output, &capacity), HRTMP_OK);
  EXPECT_STREQ(output, L"D:\\dl\\a_b_c.flv");
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
}

// Sets LogLevel while it lives and puts back what was there. The tests that write the
// library's registry values have run before this program (ZARN_REGISTRY_WRITERS); another
// host that starts meanwhile logs at this level too, which changes only its log file.
class CLogLevelSetting {
 public:
  explicit CLogLevelSetting(DWORD level) {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, qvl::sys::kRegistryKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                          key_.put(), nullptr) != ERROR_SUCCESS) {
      return;
    }
    DWORD size = sizeof(saved_);
    DWORD type = 0;
    hadValue_ = ::RegQueryValueExW(key_.get(), qvl::sys::kLogLevelValue, nullptr, &type,
                                   reinterpret_cast<BYTE*>(&saved_), &size) == ERROR_SUCCESS &&
                type == REG_DWORD;
    ok_ = write(level);
  }
  ~CLogLevelSetting() {
    if (hadValue_) {
      write(saved_);
    } else if (key_) {
      ::RegDeleteValueW(key_.get(), qvl::sys::kLogLevelValue);
    }
  }
  CLogLevelSetting(const CLogLevelSetting&) = delete;
  CLogLevelSetting& operator=(const CLogLevelSetting&) = delete;
  bool ok() const { return ok_; }

 private:
  bool write(DWORD level) {
    return ::RegSetValueExW(key_.get(), qvl::sys::kLogLevelValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                            sizeof(level)) == ERROR_SUCCESS;
  }
  qvl::sys::UniqueRegKey key_;
  DWORD saved_ = 0;
  bool hadValue_ = false;
  bool ok_ = false;
};

// hrtmp_stop releases the library's log sender and hrtmp_start sets up a new one while
// other host threads are inside exports that log (every one of these logs at the trace
// level before it answers). Nothing crashes, and every call answers with one of its
// documented codes: its own while started, 100 while stopped or stopping.
TEST_F(ZarnLibHost, StopAndStartWhileOtherHostThreadsAreInExportsThatLog) {
  CLogLevelSetting trace(6);
  ASSERT_TRUE(trace.ok());
  ASSERT_EQ(lib()->start(), HRTMP_OK);

  std::atomic<bool> done{false};
  std::atomic<long> calls{0};
  std::atomic<long> answeredStarted{0};
  std::mutex wrongLock;
  std::vector<std::string> wrong;  // guarded by wrongLock
  auto check = [&](const char* name, int32_t status, int32_t whileStarted) {
    ++calls;
    if (status == whileStarted) ++answeredStarted;
    if (status == whileStarted || status == HRTMP_E_NOT_STARTED) return;
    std::lock_guard<std::mutex> guard(wrongLock);
    if (wrong.size() < 10) wrong.push_back(std::string(name) + " answered " + std::to_string(status));
  };
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&] {
      while (!done) {
        uint64_t id = 0;
        uint32_t number = 0;
        check("startDownload without URL", lib()->startDownload(&id, L"x", nullptr, L"t", nullptr, 0),
              HRTMP_E_INVALID_ARG);
        check("sendCmd", lib()->sendCmd(L"/x"), HRTMP_OK);
        check("sendCmd2Item", lib()->sendCmd2Item(1, L"/x"), HRTMP_E_NOT_FOUND);
        check("getDownloadState", lib()->getDownloadState(1, &number), HRTMP_E_NOT_FOUND);
      }
    });
  }
  int cycles = 0;
  int failedCycles = 0;
  const ULONGLONG end = ::GetTickCount64() + 3000;
  while (::GetTickCount64() < end) {
    failedCycles += lib()->stop() != HRTMP_OK ? 1 : 0;
    failedCycles += lib()->start() != HRTMP_OK ? 1 : 0;
    ::Sleep(1);  // lets the hosts into the started engine's exports before the next stop
    ++cycles;
  }
  done = true;
  for (std::thread& host : hosts) host.join();
  std::printf("[          ] %d stops and starts beside %ld calls, %ld of them answered by a started engine\n", cycles,
              calls.load(), answeredStarted.load());
  EXPECT_EQ(failedCycles, 0);
  EXPECT_GT(cycles, 10);
  EXPECT_GT(calls.load(), cycles);
  std::lock_guard<std::mutex> guard(wrongLock);
  EXPECT_TRUE(wrong.empty()) << wrong.front();
}

// Runs FreeLibrary on a thread of its own so that a hang shows as a failure.
bool UnloadsWithin(CZarnLib& lib, DWORD milliseconds) {
  struct Unloader {
    static DWORD WINAPI run(void* argument) {
      static_cast<CZarnLib*>(argument)->unload();
      return 0;
    }
  };
  qvl::sys::UniqueHandle thread(::CreateThread(nullptr, 0, &Unloader::run, &lib, 0, nullptr));
  return thread && ::WaitForSingleObject(thread.get(), milliseconds) == WAIT_OBJECT_0;
}

TEST_F(ZarnLibHost, UnloadingAStartedEngineWithARunningDownloadNeitherHangsNorCrashes) {
  listen();
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  // Three downloaders connected and reporting (the default limit), two downloads waiting.
  // Each run is past its start-up when the host unloads (a run that is creating its pipe
  // thread at that very moment cannot be waited for under the loader lock).
  for (int i = 0; i < 3; ++i) {
    CScriptSignal running;
    uint64_t id = 0;
    ASSERT_EQ(lib()->startDownload(&id, L"x", (L"script:progress=2,signal=" + running.name()).c_str(), nullptr,
                                   kAnyOutput, 0),
              HRTMP_OK);
    ASSERT_TRUE(running.wait());
  }
  for (int i = 0; i < 2; ++i) add(L"D:\\dl\\x.flv");
  ASSERT_TRUE(UnloadsWithin(lib(), 30000));
  EXPECT_EQ(::GetModuleHandleW(L"zarnlib.dll"), nullptr);
  EXPECT_TRUE(NoDownloaderWithin(5000)) << "detach stopped every download";
}

// Unloading while runs are just beginning: their pipe threads may have been created but not
// yet begun, and a run may be in its launch; neither can go on while the detach holds the
// loader lock.
// Tests that load the library themselves, round after round.
using ZarnLibUnload = CLoadedLibraryFixture;
using ZarnLibProbe = CLoadedLibraryFixture;
using ZarnLibStopInside = CLoadedLibraryFixture;

TEST_F(ZarnLibUnload, UnloadingWhileRunsAreStartingNeitherHangsNorCrashes) {
  for (int round = 0; round < 10; ++round) {
    ASSERT_NO_FATAL_FAILURE(loadLibrary());
    ASSERT_EQ(lib()->start(), HRTMP_OK);
    for (int i = 0; i < 3; ++i) {
      uint64_t id = 0;
      ASSERT_EQ(lib()->startDownload(&id, L"x", L"script:", nullptr, kAnyOutput, 0), HRTMP_OK);
    }
    ::Sleep(static_cast<DWORD>(round * 3));  // lands the unload at different moments of the runs' start
    ASSERT_TRUE(UnloadsWithin(lib(), 30000)) << "round " << round;
  }
  EXPECT_TRUE(NoDownloaderWithin(10000)) << "detach stopped every download";
}

TEST_F(ZarnLibUnload, RepeatedLoadStartUnloadLeavesNoHandlesBehind) {
  DWORD before = 0;
  // One round first: the process's own one-time set-up (COM, the log folder) is not a leak.
  for (int round = 0; round < 21; ++round) {
    if (round == 1) {
      ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &before));
    }
    ASSERT_NO_FATAL_FAILURE(loadLibrary());
    ASSERT_EQ(lib()->start(), HRTMP_OK);  // unloading right after start: the engine's threads just began
    ASSERT_TRUE(UnloadsWithin(lib(), 30000)) << "round " << round;
  }
  DWORD after = 0;
  ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &after));
  EXPECT_LE(after, before + 5) << "twenty rounds of load, start and unload";
}

TEST_F(ZarnLibProbe, EveryNotificationTypeArrivesInItsSlotAcrossTheDllBoundary) {
  ASSERT_NO_FATAL_FAILURE(loadLibrary(L"zarnlib_probe.dll"));
  auto queue = reinterpret_cast<PFN_zarnprobe_queueEvent>(lib().raw("zarnprobe_queueEvent"));
  ASSERT_NE(queue, nullptr);
  ASSERT_NO_FATAL_FAILURE(listen());
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  const uint32_t types[] = {22, 28, 23, 24, 27, 26, 25, 2};
  const uint64_t base = 0x0000000900000000ull;
  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(queue(base + i, types[i], 0x0000000700000000ull + i, 0.5f + i, 1.25f + i, 2.75f + i, 800 + i, 200 + i, i),
              0);
  }
  ASSERT_TRUE(recorder_.waitForCount(16));
  const std::vector<SNote> notes = recorder_.notes();
  for (uint32_t i = 0; i < 8; ++i) {
    for (int form = 0; form < 2; ++form) {
      const SNote& note = notes[2 * i + form];
      SCOPED_TRACE(testing::Message() << "type " << types[i] << " form " << form);
      EXPECT_EQ(note.via, form == 0 ? Via::Object : Via::Function);
      EXPECT_EQ(note.type, types[i]);
      EXPECT_EQ(note.id, base + i);
      if (types[i] == 26) {
        EXPECT_EQ(note.downloadedBytes, 0x0000000700000000ull + i);
        EXPECT_EQ(note.progress, 0.5f + i);
        EXPECT_EQ(note.elapsedTime, 1.25f + i);
        EXPECT_EQ(note.speed, 2.75f + i);
      }
      if (types[i] == 25) {
        EXPECT_EQ(note.error1, 800 + i);
        EXPECT_EQ(note.error2, 200 + i);
      }
      if (types[i] == 2) {
        EXPECT_EQ(note.param, i);
      }
    }
  }
  ASSERT_EQ(lib()->stop(), HRTMP_OK);
}

// ---- stopping from inside a call of the library ---------------------------------------

using PFN_zarnprobe_sendRtmpPacket = int32_t(__cdecl*)(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*,
                                                       uint32_t);

// What a host's stop calls answered from inside a notification or a send-RTMP call. The
// plain functions have no object, hence one instance for the test that runs.
struct SStopsInside {
  const CZarnLib* lib = nullptr;
  uint64_t id = 0;
  int32_t stop = -1, stopAll = -1, stopOwn = -1, stopOther = -1;
  qvl::sys::UniqueHandle done = qvl::sys::CreateManualEvent(false);

  void run(uint64_t calledFor) {
    id = calledFor;
    stop = (*lib)->stop();
    stopAll = (*lib)->stopDownloadAll();
    stopOwn = (*lib)->stopDownload(calledFor);
    stopOther = (*lib)->stopDownload(calledFor + 1);
    ::SetEvent(done.get());
  }
};
SStopsInside* g_inside = nullptr;

// A host object that does nothing; the hosts below override the one call they act on.
class CSilentHost : public hrtmp::IDownloadCallback, public hrtmp::ISendRtmpPacketCallback {
 public:
  void __cdecl onDownloadStarted(uint64_t) override {}
  void __cdecl onDownloadCompleted(uint64_t) override {}
  void __cdecl onDownloadEvent23(uint64_t) override {}
  void __cdecl onDownloadEvent24(uint64_t) override {}
  void __cdecl onDownloadStopped(uint64_t) override {}
  void __cdecl onDownloadProgress(uint64_t, uint64_t, float, float, float) override {}
  void __cdecl onDownloadFailed(uint64_t, uint32_t, uint32_t) override {}
  void __cdecl onDownloadParamChanged(uint64_t, uint32_t) override {}
  int32_t __cdecl sendRtmpPacket(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) override {
    return 0;
  }

 protected:
  ~CSilentHost() = default;
};

class CStoppingHost final : public CSilentHost {
 public:
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t) override { g_inside->run(id); }
  int32_t __cdecl sendRtmpPacket(uint8_t*, uint64_t id, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) override {
    g_inside->run(id);
    return 0;
  }
};

void __cdecl StopFromParamChanged(uint64_t id, uint32_t) { g_inside->run(id); }
int32_t __cdecl StopFromSendRtmp(uint8_t*, uint64_t id, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) {
  g_inside->run(id);
  return 0;
}

// hrtmp_stop waits for the notification thread and for every download's pipe thread; a
// stop of one download (or of all) from inside its send-RTMP call waits for its own pipe
// thread. Called there, each answers 4 at once and the engine keeps running; a stop of
// another download and stop-all from a notification wait for nobody's thread and work.
TEST_F(ZarnLibStopInside, StopsThatWouldWaitForTheCallingThreadAnswerFourAndTheEngineGoesOn) {
  struct SCase {
    const char* name;
    bool sendRtmp;
    bool object;
  };
  const SCase cases[] = {{"notification, object", false, true},
                         {"notification, plain function", false, false},
                         {"send-RTMP, object", true, true},
                         {"send-RTMP, plain function", true, false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(loadLibrary(L"zarnlib_probe.dll"));
    auto queue = reinterpret_cast<PFN_zarnprobe_queueEvent>(lib().raw("zarnprobe_queueEvent"));
    auto sendRtmp = reinterpret_cast<PFN_zarnprobe_sendRtmpPacket>(lib().raw("zarnprobe_sendRtmpPacket"));
    ASSERT_TRUE(queue != nullptr && sendRtmp != nullptr);
    SStopsInside inside;
    inside.lib = &lib();
    g_inside = &inside;
    CStoppingHost host;
    if (c.object) {
      ASSERT_EQ(lib()->setDownloadCallback(&host), HRTMP_OK);
      ASSERT_EQ(lib()->setSendRtmpPacketCallback(&host), HRTMP_OK);
    } else {
      ASSERT_EQ(lib()->setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    StopFromParamChanged),
                HRTMP_OK);
      ASSERT_EQ(lib()->setSendRtmpPacketCallbackFunctions(StopFromSendRtmp), HRTMP_OK);
    }
    ASSERT_EQ(lib()->start(), HRTMP_OK);
    const uint64_t id = 41;
    if (c.sendRtmp) {
      uint8_t answer[4] = {};
      const uint8_t packet[1] = {0};
      EXPECT_EQ(sendRtmp(answer, id, 0, 0, 1, packet, sizeof answer), 0);
    } else {
      ASSERT_EQ(queue(id, 2, 0, 0, 0, 0, 0, 0, HRTMP_PARAM_OUTPUT), 0);
    }
    ASSERT_EQ(::WaitForSingleObject(inside.done.get(), 10000), WAIT_OBJECT_0) << "a stop inside the call hung";
    EXPECT_EQ(inside.id, id);
    EXPECT_EQ(inside.stop, HRTMP_E_NOT_SUPPORTED);
    EXPECT_EQ(inside.stopAll, c.sendRtmp ? HRTMP_E_NOT_SUPPORTED : HRTMP_OK);
    EXPECT_EQ(inside.stopOwn, c.sendRtmp ? HRTMP_E_NOT_SUPPORTED : HRTMP_OK);
    EXPECT_EQ(inside.stopOther, HRTMP_OK);
    // Still started, and the notification thread still delivers.
    uint32_t count = 99;
    EXPECT_EQ(lib()->downloadCount(&count), HRTMP_OK);
    ::ResetEvent(inside.done.get());
    ASSERT_EQ(queue(id + 10, 2, 0, 0, 0, 0, 0, 0, HRTMP_PARAM_OUTPUT), 0);
    EXPECT_EQ(::WaitForSingleObject(inside.done.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(inside.stop, HRTMP_E_NOT_SUPPORTED);
    // From the host's own thread the stop works, and a second one too.
    EXPECT_EQ(lib()->stop(), HRTMP_OK);
    EXPECT_EQ(lib()->downloadCount(&count), HRTMP_E_NOT_STARTED);
    EXPECT_EQ(lib()->stop(), HRTMP_OK);
    lib().unload();
    g_inside = nullptr;
  }
}

// ---- unregistering a listener --------------------------------------------------------

// A listener whose progress notification and send-RTMP call wait for the test's word, so
// that an unregistration meets a call in progress. The plain functions have no object,
// hence one instance for the test that runs.
struct SHeldListener {
  const CZarnLib* lib = nullptr;
  qvl::sys::UniqueHandle inside = qvl::sys::CreateManualEvent(false);
  qvl::sys::UniqueHandle release = qvl::sys::CreateManualEvent(false);
  std::atomic<int> calls{0};
  std::atomic<int> functionCalls{0};
  std::atomic<bool> left{false};
  bool unregisterInside = false;  // the call unregisters both forms itself, then returns
  int32_t insideResults[2] = {-1, -1};

  void call() {
    ++calls;
    if (unregisterInside) {
      insideResults[0] = (*lib)->setDownloadCallback(nullptr);
      insideResults[1] =
          (*lib)->setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ::SetEvent(inside.get());
    if (!unregisterInside) ::WaitForSingleObject(release.get(), 30000);
    left = true;
  }
};
SHeldListener* g_held = nullptr;

class CHeldHost final : public CSilentHost {
 public:
  void __cdecl onDownloadProgress(uint64_t, uint64_t, float, float, float) override { g_held->call(); }
  int32_t __cdecl sendRtmpPacket(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) override {
    g_held->call();
    return 0;
  }
};

void __cdecl HeldProgress(uint64_t, uint64_t, float, float, float) {
  ++g_held->functionCalls;
  g_held->call();
}
int32_t __cdecl HeldSendRtmp(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t) {
  g_held->call();
  return 0;
}

using ZarnLibUnregister = CLoadedLibraryFixture;

// A setter that replaces a listener returns only once the listener's call in progress has
// returned, for each of the four registrations, and the old listener is not called again.
TEST_F(ZarnLibUnregister, AnUnregistrationWaitsForTheCallInProgress) {
  enum class Form { Object, Functions, SendRtmpObject, SendRtmpFunction };
  const std::pair<const char*, Form> cases[] = {{"callback object", Form::Object},
                                                {"plain functions", Form::Functions},
                                                {"send-RTMP object", Form::SendRtmpObject},
                                                {"send-RTMP function", Form::SendRtmpFunction}};
  for (const auto& [name, form] : cases) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(loadLibrary(L"zarnlib_probe.dll"));
    auto queue = reinterpret_cast<PFN_zarnprobe_queueEvent>(lib().raw("zarnprobe_queueEvent"));
    auto sendRtmp = reinterpret_cast<PFN_zarnprobe_sendRtmpPacket>(lib().raw("zarnprobe_sendRtmpPacket"));
    ASSERT_TRUE(queue != nullptr && sendRtmp != nullptr);
    SHeldListener held;
    held.lib = &lib();
    g_held = &held;
    CHeldHost host;
    const bool sends = form == Form::SendRtmpObject || form == Form::SendRtmpFunction;
    auto unregister = [&] {
      switch (form) {
        case Form::Object:
          return lib()->setDownloadCallback(nullptr);
        case Form::Functions:
          return lib()->setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
        case Form::SendRtmpObject:
          return lib()->setSendRtmpPacketCallback(nullptr);
        case Form::SendRtmpFunction:
          return lib()->setSendRtmpPacketCallbackFunctions(nullptr);
      }
      return -1;
    };
    if (form == Form::Object) {
      ASSERT_EQ(lib()->setDownloadCallback(&host), HRTMP_OK);
    }
    if (form == Form::Functions) {
      ASSERT_EQ(lib()->setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, HeldProgress, nullptr,
                                                    nullptr),
                HRTMP_OK);
    }
    if (form == Form::SendRtmpObject) {
      ASSERT_EQ(lib()->setSendRtmpPacketCallback(&host), HRTMP_OK);
    }
    if (form == Form::SendRtmpFunction) {
      ASSERT_EQ(lib()->setSendRtmpPacketCallbackFunctions(HeldSendRtmp), HRTMP_OK);
    }
    ASSERT_EQ(lib()->start(), HRTMP_OK);

    uint8_t answer[4] = {};
    const uint8_t packet[1] = {0};
    std::thread sender;
    if (sends) {
      sender = std::thread([&] { sendRtmp(answer, 7, 0, 0, 1, packet, sizeof answer); });
    } else {
      ASSERT_EQ(queue(7, 26, 1, 0.5f, 1.0f, 2.0f, 0, 0, 0), 0);
    }
    ASSERT_EQ(::WaitForSingleObject(held.inside.get(), 10000), WAIT_OBJECT_0);

    qvl::sys::UniqueHandle unregistered = qvl::sys::CreateManualEvent(false);
    std::atomic<bool> leftBeforeReturn{false};
    int32_t result = -1;
    std::thread unregistering([&] {
      result = unregister();
      leftBeforeReturn = held.left.load();
      ::SetEvent(unregistered.get());
    });
    // While the listener is held, the setter must not come back.
    EXPECT_EQ(::WaitForSingleObject(unregistered.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    ::SetEvent(held.release.get());
    unregistering.join();
    if (sender.joinable()) sender.join();
    EXPECT_EQ(result, HRTMP_OK);
    EXPECT_TRUE(leftBeforeReturn) << "the setter returned while the old listener was still running";
    if (sends) {
      // Nothing is registered now: the engine answers -1 itself.
      EXPECT_EQ(sendRtmp(answer, 7, 0, 0, 1, packet, sizeof answer), -1);
    }
    EXPECT_EQ(held.calls.load(), 1);
    EXPECT_EQ(lib()->stop(), HRTMP_OK);
    lib().unload();
    g_held = nullptr;
  }
}

// From inside its own notification a listener's unregistration does not wait (it would wait
// for itself): it answers 0 at once, the call goes on to its end, and nothing reaches the old
// listener afterwards, not even the plain function of the same notification.
TEST_F(ZarnLibUnregister, FromItsOwnNotificationAnUnregistrationReturnsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(loadLibrary(L"zarnlib_probe.dll"));
  auto queue = reinterpret_cast<PFN_zarnprobe_queueEvent>(lib().raw("zarnprobe_queueEvent"));
  ASSERT_NE(queue, nullptr);
  SHeldListener held;
  held.lib = &lib();
  held.unregisterInside = true;
  g_held = &held;
  CHeldHost host;
  ASSERT_EQ(lib()->setDownloadCallback(&host), HRTMP_OK);
  ASSERT_EQ(
      lib()->setDownloadCallbackFunctions(nullptr, nullptr, nullptr, nullptr, nullptr, HeldProgress, nullptr, nullptr),
      HRTMP_OK);
  ASSERT_EQ(lib()->start(), HRTMP_OK);
  ASSERT_EQ(queue(7, 26, 1, 0.5f, 1.0f, 2.0f, 0, 0, 0), 0);
  ASSERT_EQ(::WaitForSingleObject(held.inside.get(), 10000), WAIT_OBJECT_0) << "the unregistration hung";
  EXPECT_EQ(held.insideResults[0], HRTMP_OK);
  EXPECT_EQ(held.insideResults[1], HRTMP_OK);
  // A later notification waits for a listener; the recorder, registered now, gets it. The
  // plain-function half of notification 7 may still be on its way and then reaches the
  // recorder's functions, registered meanwhile: before 8, and never the old listener.
  ASSERT_EQ(queue(8, 26, 2, 0.5f, 1.0f, 2.0f, 0, 0, 0), 0);
  ASSERT_NO_FATAL_FAILURE(listen());
  ASSERT_TRUE(waitFor(
      [](const std::vector<SNote>& notes) {
        return std::any_of(notes.begin(), notes.end(), [](const SNote& note) { return note.id == 8u; });
      },
      10));
  for (const SNote& note : recorder_.notes()) {
    if (note.id == 8u) break;
    EXPECT_EQ(note.id, 7u) << "only the rest of notification 7 may come before 8";
  }
  EXPECT_EQ(held.calls.load(), 1);
  EXPECT_EQ(held.functionCalls.load(), 0);
  EXPECT_EQ(lib()->stop(), HRTMP_OK);
  lib().unload();
  g_held = nullptr;
}

// ---- the plug-in check -------------------------------------------------------------------

constexpr const wchar_t* kControlKey = L"Software\\Classes\\CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}";

// Registers the stand-in control while it lives: for the current user, where a per-user
// install puts it, and machine-wide as well, because Wine 8 does not merge the user's
// classes into HKEY_CLASSES_ROOT (a registration under HKCU alone is not found there).
class CControlRegistration {
 public:
  CControlRegistration() { ok_ = add(HKEY_CURRENT_USER) && add(HKEY_LOCAL_MACHINE); }
  ~CControlRegistration() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kControlKey);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kControlKey);
  }
  bool ok() const { return ok_; }

 private:
  static bool add(HKEY root) {
    qvl::sys::UniqueRegKey server;
    const std::wstring key = std::wstring(kControlKey) + L"\\InprocServer32";
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, server.put(), nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    const std::wstring path = ProgramFolder() + L"fake_flash_control.dll";
    return setString(server.get(), nullptr, path) && setString(server.get(), L"ThreadingModel", L"Both");
  }
  static bool setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
  }
  bool ok_ = false;
};

// Whether this thread's COM state is back to uninitialised: only then may it choose the
// multithreaded apartment.
bool ComIsUninitialised() {
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(result)) ::CoUninitialize();
  return result == S_OK;
}

TEST_F(ZarnLibHost, PluginCheckSeesARegisteredControlAndLeavesComAsItWas) {
  EXPECT_EQ(lib()->is3rdPluginInstalled(nullptr), HRTMP_E_INVALID_ARG);
  uint8_t installed = 7;
  ASSERT_EQ(lib()->is3rdPluginInstalled(&installed), HRTMP_OK);
  EXPECT_EQ(installed, 0);
  EXPECT_TRUE(ComIsUninitialised());
  {
    CControlRegistration registration;
    ASSERT_TRUE(registration.ok());
    installed = 7;
    ASSERT_EQ(lib()->is3rdPluginInstalled(&installed), HRTMP_OK);
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(ComIsUninitialised()) << "the check's CoInitialize (S_OK) is balanced";

    // A host thread that has COM initialised already: the check's CoInitialize answers
    // S_FALSE, which takes a reference too.
    ASSERT_EQ(::CoInitialize(nullptr), S_OK);
    ASSERT_EQ(lib()->is3rdPluginInstalled(&installed), HRTMP_OK);
    EXPECT_EQ(installed, 1);
    ::CoUninitialize();
    EXPECT_TRUE(ComIsUninitialised()) << "the check's S_FALSE reference is balanced";
  }
  installed = 7;
  ASSERT_EQ(lib()->is3rdPluginInstalled(&installed), HRTMP_OK);
  EXPECT_EQ(installed, 0) << "after the registration is removed";
}

}  // namespace
}  // namespace qvl::apitest
