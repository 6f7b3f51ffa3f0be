// Copying a string into a buffer the host passed, with the exported getters' convention.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::engine {

// capacity is in UTF-16 units and compared as a signed 32-bit number. Returns 2 for a
// null pointer; 7 with the needed capacity (length + 1) stored, buffer untouched, when the
// string and its terminator do not fit; otherwise 0: the whole buffer is zeroed, the string
// copied with its terminator, and *capacity left as it was.
int32_t CopyToCallerBuffer(const std::wstring& text, wchar_t* buffer, uint32_t* capacity);

}  // namespace qvl::engine
