/*
 * Keeps two process-wide values in atomics, so threads read them without a lock; CThread's waits
 * consult the unloading flag to decide how long to wait.
 */
#include "sys/module.h"

#include <atomic>

namespace qvl::sys {
namespace {
std::atomic<HMODULE> libraryModule{nullptr};
std::atomic<bool> libraryUnloading{false};
}  // namespace

void SetLibraryModule(HMODULE module) { libraryModule.store(module); }
HMODULE GetLibraryModule() { return libraryModule.load(); }

void SetLibraryUnloading(bool unloading) { libraryUnloading.store(unloading); }
bool IsLibraryUnloading() { return libraryUnloading.load(); }

}  // namespace qvl::sys
