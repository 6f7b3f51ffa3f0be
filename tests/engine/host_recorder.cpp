#include "host_recorder.h"

#include "sys/win.h"

#include <atomic>
#include <sstream>

namespace qvl::enginetest {
namespace {

std::atomic<CHostRecorder*> g_functionsTarget{nullptr};

SNote makeNote(Via via, uint32_t type, uint64_t id) {
  SNote note;
  note.via = via;
  note.type = type;
  note.id = id;
  note.threadId = ::GetCurrentThreadId();
  return note;
}

void recordFunction(SNote note) {
  if (CHostRecorder* target = g_functionsTarget.load()) target->record(note);
}

void __cdecl fnStarted(uint64_t id) { recordFunction(makeNote(Via::Function, 22, id)); }
void __cdecl fnCompleted(uint64_t id) { recordFunction(makeNote(Via::Function, 28, id)); }
void __cdecl fnEvent23(uint64_t id) { recordFunction(makeNote(Via::Function, 23, id)); }
void __cdecl fnEvent24(uint64_t id) { recordFunction(makeNote(Via::Function, 24, id)); }
void __cdecl fnStopped(uint64_t id) { recordFunction(makeNote(Via::Function, 27, id)); }
void __cdecl fnProgress(uint64_t id, uint64_t bytes, float progress, float elapsedTime, float speed) {
  SNote note = makeNote(Via::Function, 26, id);
  note.downloadedBytes = bytes;
  note.progress = progress;
  note.elapsedTime = elapsedTime;
  note.speed = speed;
  recordFunction(note);
}
void __cdecl fnFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  SNote note = makeNote(Via::Function, 25, id);
  note.error1 = error1;
  note.error2 = error2;
  recordFunction(note);
}
void __cdecl fnParamChanged(uint64_t id, uint32_t param) {
  SNote note = makeNote(Via::Function, 2, id);
  note.param = param;
  recordFunction(note);
}

}  // namespace

CHostRecorder::CHostRecorder() { g_functionsTarget.store(this); }

CHostRecorder::~CHostRecorder() {
  CHostRecorder* self = this;
  g_functionsTarget.compare_exchange_strong(self, nullptr);
}

hrtmp_OnDownloadStarted CHostRecorder::started() { return &fnStarted; }
hrtmp_OnDownloadCompleted CHostRecorder::completed() { return &fnCompleted; }
hrtmp_OnDownloadEvent23 CHostRecorder::event23() { return &fnEvent23; }
hrtmp_OnDownloadEvent24 CHostRecorder::event24() { return &fnEvent24; }
hrtmp_OnDownloadStopped CHostRecorder::stopped() { return &fnStopped; }
hrtmp_OnDownloadProgress CHostRecorder::progress() { return &fnProgress; }
hrtmp_OnDownloadFailed CHostRecorder::failed() { return &fnFailed; }
hrtmp_OnDownloadParamChanged CHostRecorder::paramChanged() { return &fnParamChanged; }

std::vector<SNote> CHostRecorder::notes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notes_;
}

bool CHostRecorder::waitUntil(const std::function<bool(const std::vector<SNote>&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return done(notes_); });
}

bool CHostRecorder::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil([count](const std::vector<SNote>& notes) { return notes.size() >= count; }, timeout);
}

void CHostRecorder::setOnNote(std::function<void(const SNote&)> onNote) {
  std::lock_guard<std::mutex> guard(lock_);
  onNote_ = std::move(onNote);
}

void CHostRecorder::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  notes_.clear();
}

void CHostRecorder::record(SNote note) {
  std::function<void(const SNote&)> onNote;
  {
    std::lock_guard<std::mutex> guard(lock_);
    onNote = onNote_;
  }
  if (onNote) onNote(note);
  {
    std::lock_guard<std::mutex> guard(lock_);
    notes_.push_back(note);
  }
  changed_.notify_all();
}

void __cdecl CHostRecorder::onDownloadStarted(uint64_t id) { record(makeNote(Via::Object, 22, id)); }
void __cdecl CHostRecorder::onDownloadCompleted(uint64_t id) { record(makeNote(Via::Object, 28, id)); }
void __cdecl CHostRecorder::onDownloadEvent23(uint64_t id) { record(makeNote(Via::Object, 23, id)); }
void __cdecl CHostRecorder::onDownloadEvent24(uint64_t id) { record(makeNote(Via::Object, 24, id)); }
void __cdecl CHostRecorder::onDownloadStopped(uint64_t id) { record(makeNote(Via::Object, 27, id)); }

void __cdecl CHostRecorder::onDownloadProgress(uint64_t id, uint64_t bytes, float progress, float elapsedTime,
                                               float speed) {
  SNote note = makeNote(Via::Object, 26, id);
  note.downloadedBytes = bytes;
  note.progress = progress;
  note.elapsedTime = elapsedTime;
  note.speed = speed;
  record(note);
}

void __cdecl CHostRecorder::onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  SNote note = makeNote(Via::Object, 25, id);
  note.error1 = error1;
  note.error2 = error2;
  record(note);
}

void __cdecl CHostRecorder::onDownloadParamChanged(uint64_t id, uint32_t param) {
  SNote note = makeNote(Via::Object, 2, id);
  note.param = param;
  record(note);
}

std::vector<SNote> NotesOf(const std::vector<SNote>& notes, uint64_t id) {
  std::vector<SNote> result;
  for (const SNote& note : notes)
    if (note.id == id) result.push_back(note);
  return result;
}

std::vector<SNote> NotesVia(const std::vector<SNote>& notes, Via via) {
  std::vector<SNote> result;
  for (const SNote& note : notes)
    if (note.via == via) result.push_back(note);
  return result;
}

bool IsFinal(const SNote& note) {
  return note.type == 28 || note.type == 27 || (note.type == 25 && note.error2 != HRTMP_ENGINE_ERROR_DETAIL);
}

size_t FinalCount(const std::vector<SNote>& notes) {
  size_t count = 0;
  for (const SNote& note : notes) count += IsFinal(note) ? 1 : 0;
  return count;
}

std::string TypeList(const std::vector<SNote>& notes) {
  std::ostringstream text;
  for (size_t i = 0; i < notes.size(); ++i) text << (i != 0 ? "," : "") << notes[i].type;
  return text.str();
}

std::string TypeListProgressOnce(const std::vector<SNote>& notes) {
  std::vector<SNote> once;
  for (const SNote& note : notes) {
    if (note.type == 26 && !once.empty() && once.back().type == 26) continue;
    once.push_back(note);
  }
  return TypeList(once);
}

std::string TypeListProgressOnce(const std::string& types) {
  std::string once = types;
  for (size_t run = once.find("26,26"); run != std::string::npos; run = once.find("26,26")) once.erase(run, 3);
  return once;
}

}  // namespace qvl::enginetest
