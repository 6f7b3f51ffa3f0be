// The first timed wait of the library's threads.
//
// A std::condition_variable::wait_for goes through the C runtime's thread library (mingw's
// winpthreads, linked into the DLL), whose first reading of the wall clock looks its clock
// function up in kernel32 with GetModuleHandleA, and that waits for the loader lock. A
// thread doing so while it holds the mutex of its wait (the dispatcher's listener poll) and
// while the host's FreeLibrary holds the lock and waits for that mutex would wait for ever.
// Each copy of the DLL has its own runtime state, so the look-up comes again after every
// load; PrimeTimedWaits, called when the engine starts on the host's thread, makes it there.
#pragma once

namespace qvl::sys {

// Runs one timed wait that returns at once. Threads: any; no lock is held afterwards.
void PrimeTimedWaits();

}  // namespace qvl::sys
