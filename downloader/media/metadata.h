// The one reader of a stream's onMetaData for everything that looks into it (the writers,
// the resume checks, the file continued): a script message, named directly or behind
// "@setDataFrame", whose values are an object or an ECMA array. Portable; never reads past
// `size` (script_tag.h bounds every read).
#pragma once

#include "amf/amf0_value.h"

#include <cstdint>

namespace zarn {

// True when the message is onMetaData with values; values then holds them.
bool ReadOnMetaData(const uint8_t* data, uint32_t size, SAmfValue& values);
// A number among the values that is above 0 ("duration", "width"), else 0.
double PositiveNumber(const SAmfValue& values, const char* name);

}  // namespace zarn
