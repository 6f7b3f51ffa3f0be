/*
 * Loads a DLL under a chosen thread setting, registers the recorder and starts the engine, then
 * lets a test add downloads and wait for what the recorder hears. loadLibrary has to come first,
 * because lib() dereferences lib_; load adds the callback object and the start. The named waits
 * are predicates over the recorded notes, and they reach the recorder through waitFor.
 */
#include "loaded_library_fixture.h"

namespace qvl::apitest {

using qvl::enginetest::CHostRecorder;
using qvl::enginetest::FinalCount;
using qvl::enginetest::IsFinal;
using qvl::enginetest::NotesOf;

void CLoadedLibraryFixture::TearDown() {
  if (lib_ && lib_->ok()) {
    // A test may already have stopped the engine itself, so a repeated stop must answer HRTMP_OK
    // as well.
    EXPECT_EQ(lib()->stop(), HRTMP_OK);
  }
  lib_.reset();
}

void CLoadedLibraryFixture::loadLibrary(const wchar_t* dll, SThreadsSetting threads) {
  // make_unique runs before its assignment drops the old object, so without this reset two
  // libraries would be loaded at once.
  lib_.reset();
  UseFreshRecordFolder();
  {
    // Held only while the library loads: it is read by then, and other test programs may
    // change it again.
    Setting setting(threads.kind, threads.number, threads.text);
    ASSERT_TRUE(setting.ok());
    lib_ = std::make_unique<CZarnLib>(dll);
  }
  ASSERT_TRUE(lib_->ok()) << "missing: " << lib_->missing();
}

void CLoadedLibraryFixture::load(Setting::Kind kind, DWORD number, const wchar_t* text) {
  loadLibrary(L"zarnlib.dll", SThreadsSetting{kind, number, text});
  // A failed ASSERT in loadLibrary returns only from loadLibrary; without this check lib() could
  // dereference a null lib_.
  if (HasFatalFailure()) return;
  ASSERT_EQ(lib()->setDownloadCallback(&recorder_), HRTMP_OK);
  ASSERT_EQ(lib()->start(), HRTMP_OK);
}

void CLoadedLibraryFixture::listen() {
  ASSERT_EQ(lib()->setDownloadCallback(&recorder_), HRTMP_OK);
  ASSERT_EQ(lib()->setDownloadCallbackFunctions(CHostRecorder::started(), CHostRecorder::completed(),
                                                CHostRecorder::event23(), CHostRecorder::event24(),
                                                CHostRecorder::stopped(), CHostRecorder::progress(),
                                                CHostRecorder::failed(), CHostRecorder::paramChanged()),
            HRTMP_OK);
}

uint64_t CLoadedLibraryFixture::add(const std::wstring& url, const wchar_t* output) {
  uint64_t id = 0;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(lib()->startDownload(&id, L"x", url.c_str(), L"title", output, 1), HRTMP_OK);
  return id;
}

uint32_t CLoadedLibraryFixture::state(uint64_t id) {
  uint32_t value = 0;
  EXPECT_EQ(lib()->getDownloadState(id, &value), HRTMP_OK);
  return value;
}

bool CLoadedLibraryFixture::waitFor(const std::function<bool(const std::vector<SNote>&)>& done, int seconds) {
  return recorder_.waitUntil(done, std::chrono::seconds(seconds));
}

bool CLoadedLibraryFixture::waitStarted(uint64_t id) {
  return waitFor([id](const std::vector<SNote>& notes) {
    for (const SNote& note : notes)
      if (note.id == id && note.type == 22) return true;
    return false;
  });
}

bool CLoadedLibraryFixture::waitFinal(uint64_t id) {
  return waitFor([id](const std::vector<SNote>& notes) { return FinalCount(NotesOf(notes, id)) > 0; });
}

bool CLoadedLibraryFixture::waitAllFinal(const std::vector<uint64_t>& ids, int seconds) {
  return waitFor(
      [&](const std::vector<SNote>& notes) {
        // One counter per identifier up to the last in the list, so ids must end with its largest:
        // {1, 2, 3, 4} gives 5 counters, with index 0 unused. An empty list is done at once.
        std::vector<size_t> finals(ids.empty() ? 0 : ids.back() + 1, 0);
        for (const SNote& note : notes)
          if (IsFinal(note) && note.id < finals.size()) ++finals[note.id];
        for (uint64_t id : ids)
          if (finals[id] == 0) return false;
        return true;
      },
      seconds);
}

}  // namespace qvl::apitest
