// Reads AMF0 values from a byte range (AMF0 specification, section 2). Every length is
// checked against the range; nesting is limited so a hostile message cannot exhaust the stack.
// Used on the download thread only.
#pragma once

#include "amf/amf0_value.h"

#include <cstddef>
#include <cstdint>

namespace zarn {

class CAmf0Reader {
 public:
  CAmf0Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads the next value; false (and the position unchanged) on malformed or missing data.
  bool Read(SAmfValue& value);
  bool atEnd() const { return position_ >= size_; }
  size_t position() const { return position_; }

 private:
  bool ReadValue(SAmfValue& value, int depth);
  bool ReadProperties(SAmfValue& value, int depth);
  bool ReadUtf8(size_t lengthBytes, std::string& text);
  bool Has(size_t bytes) const { return size_ - position_ >= bytes; }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace zarn
