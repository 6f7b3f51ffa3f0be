// Reads a codec header bit by bit, most significant bit first. Reads past the end give zeros
// and mark the reader as overrun, so a caller checks overrun() once after a run of fields.
// H.264 and HEVC headers are RBSPs: there the emulation prevention bytes (00 00 03) are
// skipped. Portable; never reads past the size given.
#pragma once

#include <cstdint>

namespace zarn {

class CBitReader {
 public:
  enum EBytes { kPlain, kRbsp };
  CBitReader(const uint8_t* data, uint32_t size, EBytes bytes = kRbsp)
      : data_(data), size_(size), rbsp_(bytes == kRbsp) {}

  uint32_t Bit() {
    if (bit_ == 0) {
      if (at_ >= size_) {
        overrun_ = true;
        return 0;
      }
      if (rbsp_ && zeros_ >= 2 && data_[at_] == 3) {
        zeros_ = 0;
        if (++at_ >= size_) {
          overrun_ = true;
          return 0;
        }
      }
      zeros_ = data_[at_] == 0 ? zeros_ + 1 : 0;
      current_ = data_[at_++];
      bit_ = 8;
    }
    --bit_;
    return (current_ >> bit_) & 1;
  }
  // count <= 32.
  uint32_t Bits(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  void Skip(uint32_t count) {
    for (uint32_t i = 0; i < count && !overrun_; ++i) Bit();
  }
  // Exp-Golomb; more than 31 leading zeros is malformed.
  uint32_t Ue() {
    uint32_t zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  int32_t Se() {
    const uint32_t code = Ue();
    return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  uint32_t size_;
  bool rbsp_;
  uint32_t at_ = 0;
  uint32_t bit_ = 0;
  uint32_t zeros_ = 0;
  uint8_t current_ = 0;
  bool overrun_ = false;
};

}  // namespace zarn
