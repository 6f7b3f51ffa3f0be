#include "amf/amf0_reader.h"

#include "base/byte_order.h"

#include <utility>

namespace zarn {
namespace {

constexpr int kMaxDepth = 32;

enum Marker : uint8_t {
  kNumber = 0x00,
  kBoolean = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kMovieClip = 0x04,
  kNull = 0x05,
  kUndefined = 0x06,
  kReference = 0x07,
  kEcmaArray = 0x08,
  kObjectEnd = 0x09,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
  kUnsupported = 0x0D,
  kXmlDocument = 0x0F,
  kTypedObject = 0x10,
};

}  // namespace

bool CAmf0Reader::Read(SAmfValue& value) {
  const size_t start = position_;
  value = SAmfValue();
  if (ReadValue(value, 0)) return true;
  position_ = start;
  return false;
}

bool CAmf0Reader::ReadUtf8(size_t lengthBytes, std::string& text) {
  if (!Has(lengthBytes)) return false;
  const uint32_t length = lengthBytes == 2 ? GetU16BE(data_ + position_) : GetU32BE(data_ + position_);
  position_ += lengthBytes;
  if (!Has(length)) return false;
  text.assign(reinterpret_cast<const char*>(data_ + position_), length);
  position_ += length;
  return true;
}

// Name/value pairs up to the empty name followed by the object-end marker.
bool CAmf0Reader::ReadProperties(SAmfValue& value, int depth) {
  for (;;) {
    std::string name;
    if (!ReadUtf8(2, name)) return false;
    if (name.empty() && Has(1) && data_[position_] == kObjectEnd) {
      ++position_;
      return true;
    }
    SAmfValue child;
    if (!ReadValue(child, depth + 1)) return false;
    value.properties.emplace_back(std::move(name), std::move(child));
  }
}

bool CAmf0Reader::ReadValue(SAmfValue& value, int depth) {
  if (depth > kMaxDepth || !Has(1)) return false;
  if (++values_ > kMaxValues) {
    overLimit_ = true;
    return false;
  }
  const uint8_t marker = data_[position_++];
  switch (marker) {
    case kNumber:
      if (!Has(8)) return false;
      value.kind = EAmfKind::Number;
      value.number = GetDoubleBE(data_ + position_);
      position_ += 8;
      return true;
    case kBoolean:
      if (!Has(1)) return false;
      value.kind = EAmfKind::Boolean;
      value.boolean = data_[position_++] != 0;
      return true;
    case kString:
    case kXmlDocument:
    case kLongString:
      value.kind = EAmfKind::String;
      return ReadUtf8(marker == kString ? 2 : 4, value.text);
    case kObject:
      value.kind = EAmfKind::Object;
      return ReadProperties(value, depth);
    case kTypedObject: {
      std::string className;
      if (!ReadUtf8(2, className)) return false;
      value.kind = EAmfKind::Object;
      return ReadProperties(value, depth);
    }
    case kEcmaArray:
      // The count is only a hint; the pairs end with the object-end marker like an object.
      if (!Has(4)) return false;
      position_ += 4;
      value.kind = EAmfKind::EcmaArray;
      return ReadProperties(value, depth);
    case kStrictArray: {
      if (!Has(4)) return false;
      const uint32_t count = GetU32BE(data_ + position_);
      position_ += 4;
      // Each element takes at least one byte, so a count beyond the rest is malformed.
      if (count > size_ - position_) return false;
      value.kind = EAmfKind::StrictArray;
      for (uint32_t i = 0; i < count; ++i) {
        SAmfValue element;
        if (!ReadValue(element, depth + 1)) return false;
        value.elements.push_back(std::move(element));
      }
      return true;
    }
    case kDate:
      if (!Has(10)) return false;
      value.kind = EAmfKind::Date;
      value.number = GetDoubleBE(data_ + position_);
      value.timeZone = static_cast<int16_t>(GetU16BE(data_ + position_ + 8));
      position_ += 10;
      return true;
    case kNull:
      value.kind = EAmfKind::Null;
      return true;
    case kUndefined:
    case kUnsupported:
      value.kind = EAmfKind::Undefined;
      return true;
    case kReference:
      // A reference to an earlier complex value; kept as undefined, its index skipped.
      if (!Has(2)) return false;
      position_ += 2;
      value.kind = EAmfKind::Undefined;
      return true;
    default:  // movie clip (reserved), object end out of place, AMF3 switch, unknown
      return false;
  }
}

}  // namespace zarn
