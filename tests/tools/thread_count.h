// The threads of the test process, for tests that show that threads begin and end.
#pragma once

#include "sys/win.h"

#include <cstddef>

namespace qvl::testtools {

// Threads of this process right now.
size_t ThreadCount();
// Polls (bounded) until the thread count is back to at most expected; false after timeoutMs.
bool ThreadCountFallsTo(size_t expected, DWORD timeoutMs = 5000);
// The thread count once threads that earlier tests stopped have left the process (a thread
// counts as finished to its owner a moment before it has exited).
size_t SettledThreadCount();

}  // namespace qvl::testtools
