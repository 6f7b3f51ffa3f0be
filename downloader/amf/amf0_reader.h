// Reads AMF0 values from a byte range (AMF0 specification, section 2). Every length is
// checked against the range; nesting is limited so a hostile message cannot exhaust the stack,
// arrays are filled as their elements are read (a count is never trusted for memory), and one
// reader yields at most kMaxValues values in all, nested ones included: past that Read fails
// and overLimit() says why. Used on the download thread only.
#pragma once

#include "amf/amf0_value.h"

#include <cstddef>
#include <cstdint>

namespace zarn {

class CAmf0Reader {
 public:
  // Far more than any real command or metadata carries (keyframe tables included).
  static constexpr size_t kMaxValues = 1 << 18;

  CAmf0Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads the next value; false (and the position unchanged) on malformed or missing data.
  bool Read(SAmfValue& value);
  bool atEnd() const { return position_ >= size_; }
  size_t position() const { return position_; }
  bool overLimit() const { return overLimit_; }

 private:
  bool ReadValue(SAmfValue& value, int depth);
  bool ReadProperties(SAmfValue& value, int depth);
  bool ReadUtf8(size_t lengthBytes, std::string& text);
  bool Has(size_t bytes) const { return size_ - position_ >= bytes; }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  size_t values_ = 0;
  bool overLimit_ = false;
};

}  // namespace zarn
