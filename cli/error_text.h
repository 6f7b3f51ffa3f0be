// Words for the error1/error2 pair of a failed download.
#pragma once

#include "zarnlib.h"

#include <cstdint>
#include <string>

namespace zarnget {

// The library's hrtmp_getFailureText for DescribeFailure to use (null: none, before the
// library is loaded and after it is unloaded).
void UseFailureText(PFN_hrtmp_getFailureText getFailureText);

// The library's sentence for a failure's pair as a clause (no capital, no stop), e.g. "the TCP
// connection to the server failed (Windows error 10061 WSAECONNREFUSED (...))"; without the
// library, or for a pair it has no words for, the two numbers.
std::wstring DescribeFailure(uint32_t error1, uint32_t error2);

// True for the library's second report of a run that never got going: (820..822, 200).
bool IsEngineFollowUp(uint32_t error1, uint32_t error2);

// Words for a status code of the library's functions, e.g. "status 5: 10000 downloads are
// already registered".
std::wstring DescribeStatus(int32_t status);

// The system's text for a Win32 error, without the trailing line break; empty if none.
std::wstring WindowsErrorText(uint32_t code);

}  // namespace zarnget
