#include "media/script_tag.h"

#include "amf/amf0_reader.h"

namespace zarn {

bool ReadScriptTag(const uint8_t* data, uint32_t size, SScriptTag& tag) {
  CAmf0Reader reader(data, size);
  SAmfValue name;
  if (!reader.Read(name) || name.kind != EAmfKind::String) return false;
  tag.nameOffset = 0;
  if (name.text == "@setDataFrame") {
    // Measured from the reader, not from the name's length: a long string has a longer header.
    const size_t inner = reader.position();
    if (!reader.Read(name) || name.kind != EAmfKind::String) return false;
    tag.nameOffset = static_cast<uint32_t>(inner);
  }
  tag.name = name.text;
  return true;
}

bool ReadMetadataValues(const uint8_t* data, uint32_t size, SAmfValue& values) {
  CAmf0Reader reader(data, size);
  SAmfValue name;
  return reader.Read(name) && reader.Read(values) && values.isObjectLike();
}

}  // namespace zarn
