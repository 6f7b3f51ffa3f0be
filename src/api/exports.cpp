// The exported functions: each checks that the engine exists (101) and, where it must, that
// it is started (100), then hands over to the engine. Every export is __cdecl and exported
// under its plain name through zarnlib.def.
#include "api/error_text.h"
#include "api/failure_text.h"
#include "api/library.h"
#include "api/plugin_check.h"
#include "api/version_info.h"
#include "engine/caller_buffer.h"
#include "engine/host_call.h"
#include "logger/log_setup.h"
#include "logger/log_sender.h"
#include "zarnlib.h"

using qvl::engine::CDownloadEngine;

namespace {

// The engine when it exists and is started; otherwise status says why not.
CDownloadEngine* StartedEngine(int32_t& status) {
  CDownloadEngine* engine = qvl::api::GetEngine();
  if (engine == nullptr) {
    status = HRTMP_E_NO_ENGINE;
    return nullptr;
  }
  if (!engine->isStarted()) {
    status = HRTMP_E_NOT_STARTED;
    return nullptr;
  }
  return engine;
}

// Runs call(engine) on a started engine, or returns the guard's status.
template <typename Call>
int32_t WithStartedEngine(Call call) {
  int32_t status = HRTMP_OK;
  CDownloadEngine* engine = StartedEngine(status);
  return engine != nullptr ? call(*engine) : status;
}

// Runs call(engine) on an existing engine, started or not.
template <typename Call>
int32_t WithEngine(Call call) {
  CDownloadEngine* engine = qvl::api::GetEngine();
  return engine != nullptr ? call(*engine) : HRTMP_E_NO_ENGINE;
}

// A stop waits for the engine's threads: for the notification thread and every download's
// pipe thread (hrtmp_stop), for every download's pipe thread (stop-all), or for one
// download's (hrtmp_stopDownload). Called on the thread it would wait for, it would wait for
// ever, so it is refused at once and the engine goes on as before.
enum class StopScope { kEngine, kAllDownloads, kOneDownload };

bool StopWouldWaitForCaller(StopScope scope, uint64_t id = 0) {
  using qvl::engine::HostCallKind;
  const qvl::engine::HostCall call = qvl::engine::CurrentHostCall();
  switch (scope) {
    case StopScope::kEngine:
      return call.kind != HostCallKind::kNone;
    case StopScope::kAllDownloads:
      return call.kind == HostCallKind::kSendRtmp;
    case StopScope::kOneDownload:
      return call.kind == HostCallKind::kSendRtmp && call.id == id;
  }
  return false;
}

}  // namespace

extern "C" {

int32_t __cdecl hrtmp_start(void) {
  return WithEngine([](CDownloadEngine& engine) {
    qvl::logger::SetUpLogging();
    return engine.start();
  });
}

int32_t __cdecl hrtmp_stop(void) {
  return WithEngine([](CDownloadEngine& engine) {
    if (StopWouldWaitForCaller(StopScope::kEngine)) return HRTMP_E_NOT_SUPPORTED;
    engine.stop();
    qvl::logger::ReleaseLogSender();
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_startDownload(uint64_t* id, const wchar_t* reserved, const wchar_t* url, const wchar_t* title,
                                    const wchar_t* output, int32_t format) {
  return WithStartedEngine(
      [&](CDownloadEngine& engine) { return engine.startDownload(id, reserved, url, title, output, format); });
}

// Also exported as hrtmp_resumeDownload. Reads none of its arguments: with __cdecl the
// caller removes whatever it passed.
int32_t __cdecl hrtmp_pauseDownload(uint64_t) {
  return WithStartedEngine([](CDownloadEngine&) { return HRTMP_E_NOT_SUPPORTED; });
}

int32_t __cdecl hrtmp_stopDownload(uint64_t id) {
  return WithStartedEngine([&](CDownloadEngine& engine) {
    if (StopWouldWaitForCaller(StopScope::kOneDownload, id)) return HRTMP_E_NOT_SUPPORTED;
    return engine.stopDownload(id);
  });
}

int32_t __cdecl hrtmp_stopDownloadAll(void) {
  return WithStartedEngine([](CDownloadEngine& engine) {
    if (StopWouldWaitForCaller(StopScope::kAllDownloads)) return HRTMP_E_NOT_SUPPORTED;
    return engine.stopDownloadAll();
  });
}

int32_t __cdecl hrtmp_existsDownload(uint64_t id, uint8_t* exists) {
  return WithStartedEngine([&](CDownloadEngine& engine) {
    if (exists == nullptr) return HRTMP_E_INVALID_ARG;
    *exists = engine.existsDownload(id) ? 1 : 0;
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_downloadCount(uint32_t* count) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.downloadCount(count); });
}

int32_t __cdecl hrtmp_downloadIdAt(uint32_t index, uint64_t* id) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.downloadIdAt(index, id); });
}

int32_t __cdecl hrtmp_getDownloadUrl(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadUrl(id, buffer, capacity); });
}

int32_t __cdecl hrtmp_getDownloadTitle(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadTitle(id, buffer, capacity); });
}

int32_t __cdecl hrtmp_getDownloadOutput(uint64_t id, wchar_t* buffer, uint32_t* capacity) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadOutput(id, buffer, capacity); });
}

int32_t __cdecl hrtmp_getDownloadDuration(uint64_t id, double* duration) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadDuration(id, duration); });
}

int32_t __cdecl hrtmp_isDownloadComplete(uint64_t id, uint8_t* complete) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.isDownloadComplete(id, complete); });
}

int32_t __cdecl hrtmp_getDownloadState(uint64_t id, uint32_t* state) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadState(id, state); });
}

int32_t __cdecl hrtmp_getDownloadProgress(uint64_t id, float* progress) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadProgress(id, progress); });
}

int32_t __cdecl hrtmp_getDownloadElapsedTime(uint64_t id, float* elapsedTime) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadElapsedTime(id, elapsedTime); });
}

int32_t __cdecl hrtmp_getDownloadSpeed(uint64_t id, float* speed) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.getDownloadSpeed(id, speed); });
}

int32_t __cdecl hrtmp_setDownloadCallback(hrtmp::IDownloadCallback* callback) {
  return WithEngine([&](CDownloadEngine& engine) {
    engine.setHostCallback(callback);
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_setDownloadCallbackFunctions(hrtmp_OnDownloadStarted started, hrtmp_OnDownloadCompleted completed,
                                                   hrtmp_OnDownloadEvent23 event23, hrtmp_OnDownloadEvent24 event24,
                                                   hrtmp_OnDownloadStopped stopped, hrtmp_OnDownloadProgress progress,
                                                   hrtmp_OnDownloadFailed failed,
                                                   hrtmp_OnDownloadParamChanged paramChanged) {
  return WithEngine([&](CDownloadEngine& engine) {
    engine.setHostFunctions({started, completed, event23, event24, stopped, progress, failed, paramChanged});
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_setSendRtmpPacketCallback(hrtmp::ISendRtmpPacketCallback* callback) {
  return WithEngine([&](CDownloadEngine& engine) {
    engine.setHostSendRtmp(callback);
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_setSendRtmpPacketCallbackFunctions(hrtmp_SendRtmpPacket sendRtmpPacket) {
  return WithEngine([&](CDownloadEngine& engine) {
    engine.setHostSendRtmpFunction(sendRtmpPacket);
    return HRTMP_OK;
  });
}

int32_t __cdecl hrtmp_sendCmd2Item(uint64_t id, const wchar_t* command) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.sendCmd2Item(id, command); });
}

int32_t __cdecl hrtmp_sendCmd(const wchar_t* command) {
  return WithStartedEngine([&](CDownloadEngine& engine) { return engine.sendCmd(command); });
}

int32_t __cdecl hrtmp_is3rdPluginInstalled(uint8_t* installed) {
  if (installed == nullptr) return HRTMP_E_INVALID_ARG;
  *installed = qvl::api::IsFlashControlInstalled() ? 1 : 0;
  return HRTMP_OK;
}

// Works without the engine. Each number pointer may be null; the text follows the string
// getters' convention, and is left out when both its pointers are null.
int32_t __cdecl hrtmp_getVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, wchar_t* text, uint32_t* capacity) {
  const qvl::api::SVersion version = qvl::api::ParseVersion(qvl::api::VersionText());
  if (major != nullptr) *major = version.major;
  if (minor != nullptr) *minor = version.minor;
  if (patch != nullptr) *patch = version.patch;
  if (text == nullptr && capacity == nullptr) return HRTMP_OK;
  return qvl::engine::CopyToCallerBuffer(qvl::api::VersionText(), text, capacity);
}

// Works without the engine; the string getters' convention, 90 for a code without a text.
int32_t __cdecl hrtmp_getErrorText(uint32_t code, wchar_t* buffer, uint32_t* capacity) {
  const wchar_t* sentence = qvl::api::ErrorText(code);
  if (sentence == nullptr) return HRTMP_E_NOT_FOUND;
  return qvl::engine::CopyToCallerBuffer(sentence, buffer, capacity);
}

// Works without the engine; the string getters' convention, 90 when error1 is no failure value.
int32_t __cdecl hrtmp_getFailureText(uint32_t error1, uint32_t error2, wchar_t* buffer, uint32_t* capacity) {
  const std::wstring sentence = qvl::api::FailureText(error1, error2);
  if (sentence.empty()) return HRTMP_E_NOT_FOUND;
  return qvl::engine::CopyToCallerBuffer(sentence, buffer, capacity);
}

}  // extern "C"
