// The header of a box at the top level of an MP4 file, read through an IByteSource:
//
//   size (4, big-endian) | type (4) [| largesize (8) when size is 1]   size 0: to the file's end
//
// Used by the walks over a finished or fragmented file (the read-back of a continued download,
// the in-place finish of a fast-start file). Any thread; no state.
#pragma once

#include "mp4/byte_source.h"

#include <cstdint>

namespace zarn {

// The top-level box at offset: its type and whole size (header included). False when its
// header or its size does not fit the file (error stays 0) or the read failed (error is set).
bool TopBoxAt(IByteSource& source, uint64_t offset, uint64_t fileSize, uint32_t& type, uint64_t& size, uint32_t& error);

}  // namespace zarn
