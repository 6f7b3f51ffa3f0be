// The library-wide state behind the exported functions: the one engine of the process.
//
// AttachLibrary and DetachLibrary run in the DLL's process attach and detach, under the
// loader lock. Test programs that link these sources directly never attach, so every
// exported function sees no engine there.
#pragma once

#include "engine/download_engine.h"
#include "sys/win.h"

namespace qvl::api {

// The engine, or null when it could not be created (or the library was never attached).
qvl::engine::CDownloadEngine* GetEngine() noexcept;

// Stores the module handle and creates the engine; a failed creation leaves no engine.
void AttachLibrary(HMODULE module) noexcept;

// FreeLibrary: stops a started engine, destroys it and releases the log sender.
// Process exit: every other thread is already gone, so nothing is waited for or torn down.
void DetachLibrary(bool processExit) noexcept;

}  // namespace qvl::api
