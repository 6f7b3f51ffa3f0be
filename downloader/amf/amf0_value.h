// One decoded AMF0 value (AMF0 specification, 2.2 to 2.13): a small tree the command
// handling and the FLV metadata rewrite read from. Strings are kept as the raw UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

enum class EAmfKind : uint8_t {
  Number,
  Boolean,
  String,  // string and long string
  Object,
  Null,
  Undefined,
  EcmaArray,
  StrictArray,
  Date,
};

struct SAmfValue {
  EAmfKind kind = EAmfKind::Undefined;
  double number = 0;  // Number; Date: milliseconds since 1970
  bool boolean = false;
  int16_t timeZone = 0;  // Date only
  std::string text;
  std::vector<std::pair<std::string, SAmfValue>> properties;  // Object, EcmaArray
  std::vector<SAmfValue> elements;                            // StrictArray

  static SAmfValue MakeNumber(double v) {
    SAmfValue value;
    value.kind = EAmfKind::Number;
    value.number = v;
    return value;
  }
  static SAmfValue MakeString(std::string v) {
    SAmfValue value;
    value.kind = EAmfKind::String;
    value.text = std::move(v);
    return value;
  }

  bool isObjectLike() const { return kind == EAmfKind::Object || kind == EAmfKind::EcmaArray; }

  // The named property of an object or ECMA array, or null.
  const SAmfValue* find(const std::string& name) const {
    for (const auto& property : properties) {
      if (property.first == name) return &property.second;
    }
    return nullptr;
  }
  SAmfValue* find(const std::string& name) {
    for (auto& property : properties) {
      if (property.first == name) return &property.second;
    }
    return nullptr;
  }
  // The property's text when it is a string, else empty.
  std::string stringOf(const std::string& name) const {
    const SAmfValue* value = find(name);
    return value != nullptr && value->kind == EAmfKind::String ? value->text : std::string();
  }
};

}  // namespace zarn
