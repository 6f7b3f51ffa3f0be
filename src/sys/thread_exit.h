// Ending a library thread without running another instruction of this module.
#pragma once

#include "sys/win.h"

namespace qvl::sys {

// Signals event and ends the calling thread; never returns.
//
// Whoever waits on event may unload this library as soon as the event is set (the host's
// FreeLibrary runs our detach, which waits on exactly these events). A thread that set the
// event with an ordinary SetEvent call would still return into this module and run its
// epilogue, in code that may no longer be mapped. So the call is built to have SetEvent
// return straight into ExitThread: after the signal, the thread only runs system code.
[[noreturn]] void SignalAndExitThread(HANDLE event) noexcept;

}  // namespace qvl::sys
