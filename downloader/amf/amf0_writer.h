// Appends AMF0 values to a byte vector (AMF0 specification, section 2): the command
// messages we send and the rewritten onMetaData tag. Used on the download thread only.
#pragma once

#include "amf/amf0_value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

class CAmf0Writer {
 public:
  explicit CAmf0Writer(std::vector<uint8_t>& out) : out_(out) {}

  void Number(double value);
  void Boolean(bool value);
  void String(const std::string& value);  // a long string when over 65535 bytes
  void Null();
  void ObjectBegin();
  void PropertyName(const std::string& name);
  void ObjectEnd();
  // Any decoded value, recursively.
  void Value(const SAmfValue& value);

  // Offset in the output just after the most recent write: a caller that wrote a number
  // may patch its eight bytes later at offset() - 8.
  size_t offset() const { return out_.size(); }

 private:
  void Byte(uint8_t value) { out_.push_back(value); }
  void U16(uint32_t value);
  void U32(uint32_t value);
  void Properties(const SAmfValue& value);

  std::vector<uint8_t>& out_;
};

}  // namespace zarn
