#include "sys/module.h"

#include <atomic>

namespace qvl::sys {
namespace {
std::atomic<HMODULE> libraryModule{nullptr};
}

void SetLibraryModule(HMODULE module) { libraryModule.store(module); }
HMODULE GetLibraryModule() { return libraryModule.load(); }

}  // namespace qvl::sys
