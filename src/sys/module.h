// The library's own module handle, stored when the DLL is attached (null in programs that
// link the library's parts statically, such as tests).
#pragma once

#include "sys/win.h"

namespace qvl::sys {

void SetLibraryModule(HMODULE module);
HMODULE GetLibraryModule();

// Set while the library's detach stops its threads under the loader lock. A thread created
// but not yet begun cannot begin then, so waits for it are given up instead (CThread).
void SetLibraryUnloading(bool unloading);
bool IsLibraryUnloading();

}  // namespace qvl::sys
