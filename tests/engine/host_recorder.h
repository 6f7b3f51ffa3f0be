// A host's ears for tests: a callback object and the eight plain functions, all writing
// into one ordered list of notifications, so a test can tell which form a notification
// came through, in which order, and with which values.
//
// Threads: notifications arrive on the library's dispatch thread; tests wait with a bounded
// time-out on the condition variable. One recorder may be bound to the plain functions at a
// time (they have no object to find it through).
#pragma once

#include "zarnlib.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::enginetest {

enum class Via { Object, Function };

struct SNote {
  Via via = Via::Object;
  uint32_t type = 0;  // the event type code: 2, 22..28
  uint64_t id = 0;
  uint64_t downloadedBytes = 0;
  float progress = 0, elapsedTime = 0, speed = 0;
  uint32_t error1 = 0, error2 = 0, param = 0;
  uint32_t threadId = 0;
};

class CHostRecorder final : public hrtmp::IDownloadCallback {
 public:
  CHostRecorder();
  ~CHostRecorder();

  // The eight functions in the order hrtmp_setDownloadCallbackFunctions takes them.
  static hrtmp_OnDownloadStarted started();
  static hrtmp_OnDownloadCompleted completed();
  static hrtmp_OnDownloadEvent23 event23();
  static hrtmp_OnDownloadEvent24 event24();
  static hrtmp_OnDownloadStopped stopped();
  static hrtmp_OnDownloadProgress progress();
  static hrtmp_OnDownloadFailed failed();
  static hrtmp_OnDownloadParamChanged paramChanged();

  std::vector<SNote> notes() const;
  // Waits until done(notes) holds; false after the time-out.
  bool waitUntil(const std::function<bool(const std::vector<SNote>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Runs during a notification, on the dispatch thread, before it is recorded.
  void setOnNote(std::function<void(const SNote&)> onNote);
  void clear();

  void __cdecl onDownloadStarted(uint64_t id) override;
  void __cdecl onDownloadCompleted(uint64_t id) override;
  void __cdecl onDownloadEvent23(uint64_t id) override;
  void __cdecl onDownloadEvent24(uint64_t id) override;
  void __cdecl onDownloadStopped(uint64_t id) override;
  void __cdecl onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                  float speed) override;
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override;
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override;

  void record(SNote note);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<SNote> notes_;
  std::function<void(const SNote&)> onNote_;
};

// Notes of one download, or of one form.
std::vector<SNote> NotesOf(const std::vector<SNote>& notes, uint64_t id);
std::vector<SNote> NotesVia(const std::vector<SNote>& notes, Via via);
// A notification that ends a download as the item reports it: completed, stopped, or failed
// (other than the engine's own (result, 200) record).
bool IsFinal(const SNote& note);
size_t FinalCount(const std::vector<SNote>& notes);
// "22,26,26,28" for a list of notes.
std::string TypeList(const std::vector<SNote>& notes);
// The same with each run of progress records (26) written once: the library keeps only the
// latest waiting progress record of a download, so a busy dispatcher may deliver fewer.
std::string TypeListProgressOnce(const std::vector<SNote>& notes);
// The same for a written type list ("22,26,26,28" gives "22,26,28").
std::string TypeListProgressOnce(const std::string& types);

}  // namespace qvl::enginetest
