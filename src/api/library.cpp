#include "api/library.h"

#include "logger/log_sender.h"
#include "sys/module.h"

#include <new>

namespace qvl::api {
namespace {

qvl::engine::CDownloadEngine* g_engine = nullptr;  // written only under the loader lock

}  // namespace

qvl::engine::CDownloadEngine* GetEngine() noexcept { return g_engine; }

void AttachLibrary(HMODULE module) noexcept {
  qvl::sys::SetLibraryModule(module);
  try {
    g_engine = new (std::nothrow) qvl::engine::CDownloadEngine();
  } catch (...) {
    g_engine = nullptr;
  }
}

void DetachLibrary(bool processExit) noexcept {
  if (processExit) {
    // The engine's threads were ended without running their bodies to the end; their
    // locks and events can no longer be trusted, and the process memory goes anyway.
    return;
  }
  // From here on, threads that have not begun yet are cancelled rather than awaited.
  qvl::sys::SetLibraryUnloading(true);
  if (g_engine != nullptr) {
    if (g_engine->isStarted()) g_engine->stop();
    delete g_engine;
    g_engine = nullptr;
  }
  qvl::logger::ReleaseLogSender();
}

}  // namespace qvl::api
