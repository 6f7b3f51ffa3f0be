#include "media/metadata.h"

#include "media/script_tag.h"

namespace zarn {

bool ReadOnMetaData(const uint8_t* data, uint32_t size, SAmfValue& values) {
  SScriptTag tag;
  return ReadScriptTag(data, size, tag) && tag.name == "onMetaData" &&
         ReadMetadataValues(data + tag.nameOffset, size - tag.nameOffset, values);
}

double PositiveNumber(const SAmfValue& values, const char* name) {
  const SAmfValue* value = values.find(name);
  return value != nullptr && value->kind == EAmfKind::Number && value->number > 0 ? value->number : 0;
}

}  // namespace zarn
