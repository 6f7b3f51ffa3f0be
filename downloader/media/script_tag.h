// The name of an FLV/RTMP script data message (AMF0), seen through "@setDataFrame":
//
//   [string "@setDataFrame"] string name | values ...      (string: short or long string)
//
// The one place that tells onMetaData apart, for the writers and the resume checks. Portable;
// never reads past `size`.
#pragma once

#include "amf/amf0_value.h"

#include <cstdint>
#include <string>

namespace zarn {

struct SScriptTag {
  std::string name;         // the name after "@setDataFrame" when there is one
  uint32_t nameOffset = 0;  // where that name's AMF0 value begins: the body to store
};

// False when the message does not begin with an AMF0 string (or "@setDataFrame" has none after it).
bool ReadScriptTag(const uint8_t* data, uint32_t size, SScriptTag& tag);

// The values of an onMetaData body that starts at its name (tag.nameOffset); false when
// there is no object or ECMA array after the name.
bool ReadMetadataValues(const uint8_t* data, uint32_t size, SAmfValue& values);

}  // namespace zarn
