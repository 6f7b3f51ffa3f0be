// The library's own module handle, stored when the DLL is attached (null in programs that
// link the library's parts statically, such as tests).
#pragma once

#include "sys/win.h"

namespace qvl::sys {

void SetLibraryModule(HMODULE module);
HMODULE GetLibraryModule();

}  // namespace qvl::sys
