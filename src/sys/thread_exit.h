// Ending a library thread without running another instruction of this module.
#pragma once

#include "sys/win.h"

namespace qvl::sys {

// Whoever waits on a thread's finished event may unload this library as soon as the event is
// set (the host's FreeLibrary runs our detach, which waits on exactly these events). A thread
// that set the event with an ordinary SetEvent call would still return into this module and
// run its epilogue, in code that may no longer be mapped. So the thread's start routine is
// built to leave through SetEvent: SetEvent returns straight into system code that ends the
// thread, and after the signal the thread runs no instruction of ours.
//
// Give SignallingThreadStart to _beginthreadex with an SSignallingThread as its argument.
// The routine calls body(context) and signals the event that the body returns; the record is
// read before the body runs, so it only has to live that long.
struct SSignallingThread {
  HANDLE (*body)(void* context);  // the thread's work; returns the event to signal
  void* context;
};

extern "C" unsigned __stdcall zarnSignallingThreadStart(void* signallingThread);
inline constexpr auto SignallingThreadStart = &zarnSignallingThreadStart;

// The exit code of such a thread: 0 on both architectures (ExitThread's argument on x86;
// NtSetEvent's STATUS_SUCCESS, returned to the runtime's thread start, on x64).
inline constexpr DWORD kSignallingThreadExitCode = 0;

}  // namespace qvl::sys
