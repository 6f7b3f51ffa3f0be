// Words for the error1/error2 pair of a failed download.
#pragma once

#include <cstdint>
#include <string>

namespace zarnget {

// e.g. "could not start zarn.exe" for (822, 200), or "the downloader could not connect to
// the server (Windows error 10061: ...)" for a downloader's own code.
std::wstring DescribeFailure(uint32_t error1, uint32_t error2);

// True for the library's second report of a run that never got going: (820..822, 200).
bool IsEngineFollowUp(uint32_t error1, uint32_t error2);

// Words for a status code of the library's functions, e.g. "status 5: 10000 downloads are
// already registered".
std::wstring DescribeStatus(int32_t status);

// The system's text for a Win32 error, without the trailing line break; empty if none.
std::wstring WindowsErrorText(uint32_t code);

}  // namespace zarnget
