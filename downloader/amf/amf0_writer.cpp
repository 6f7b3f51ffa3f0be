#include "amf/amf0_writer.h"

#include "base/byte_order.h"

namespace zarn {

void CAmf0Writer::U16(uint32_t value) {
  uint8_t bytes[2];
  PutU16BE(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 2);
}

void CAmf0Writer::U32(uint32_t value) {
  uint8_t bytes[4];
  PutU32BE(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 4);
}

void CAmf0Writer::Number(double value) {
  Byte(0x00);
  uint8_t bytes[8];
  PutDoubleBE(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 8);
}

void CAmf0Writer::Boolean(bool value) {
  Byte(0x01);
  Byte(value ? 1 : 0);
}

void CAmf0Writer::String(const std::string& value) {
  if (value.size() > 0xFFFF) {
    Byte(0x0C);
    U32(static_cast<uint32_t>(value.size()));
  } else {
    Byte(0x02);
    U16(static_cast<uint32_t>(value.size()));
  }
  out_.insert(out_.end(), value.begin(), value.end());
}

void CAmf0Writer::Null() { Byte(0x05); }

void CAmf0Writer::ObjectBegin() { Byte(0x03); }

void CAmf0Writer::PropertyName(const std::string& name) {
  // Property names are short strings without a marker; longer names cannot be expressed.
  const size_t size = name.size() > 0xFFFF ? 0xFFFF : name.size();
  U16(static_cast<uint32_t>(size));
  out_.insert(out_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(size));
}

void CAmf0Writer::ObjectEnd() {
  U16(0);
  Byte(0x09);
}

void CAmf0Writer::Properties(const SAmfValue& value) {
  for (const auto& property : value.properties) {
    PropertyName(property.first);
    Value(property.second);
  }
  ObjectEnd();
}

void CAmf0Writer::Value(const SAmfValue& value) {
  switch (value.kind) {
    case EAmfKind::Number:
      Number(value.number);
      break;
    case EAmfKind::Boolean:
      Boolean(value.boolean);
      break;
    case EAmfKind::String:
      String(value.text);
      break;
    case EAmfKind::Object:
      ObjectBegin();
      Properties(value);
      break;
    case EAmfKind::EcmaArray:
      Byte(0x08);
      U32(static_cast<uint32_t>(value.properties.size()));
      Properties(value);
      break;
    case EAmfKind::StrictArray:
      Byte(0x0A);
      U32(static_cast<uint32_t>(value.elements.size()));
      for (const auto& element : value.elements) Value(element);
      break;
    case EAmfKind::Date: {
      Byte(0x0B);
      uint8_t bytes[10];
      PutDoubleBE(bytes, value.number);
      PutU16BE(bytes + 8, static_cast<uint16_t>(value.timeZone));
      out_.insert(out_.end(), bytes, bytes + 10);
      break;
    }
    case EAmfKind::Null:
      Null();
      break;
    case EAmfKind::Undefined:
      Byte(0x06);
      break;
  }
}

}  // namespace zarn
