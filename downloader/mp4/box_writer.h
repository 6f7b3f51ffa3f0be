// Builds ISO base media file boxes in memory:
//
//   box:      size(4) type(4) | body               size counts the whole box
//   full box: size(4) type(4) version(1) flags(3) | body
//
// Open() starts a box and Close() writes its size once its body is known, so nested boxes
// are written top to bottom in file order. All numbers are big-endian. Offsets returned by
// offset() are positions in the buffer, so a caller can patch a field later (durations
// that are known only at the end). A gap stands for bytes that the caller writes itself at
// that point (a table too large to build in memory): the boxes around it count them, and
// gaps() says where in the buffer each one goes. Owned and used by one writer on the
// download thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

class CBoxWriter {
 public:
  explicit CBoxWriter(std::vector<uint8_t>& out) : out_(out) {}

  void Open(const char* type);
  void OpenFull(const char* type, uint8_t version, uint32_t flags);
  void Close();

  void U8(uint32_t value) { out_.push_back(static_cast<uint8_t>(value)); }
  void U16(uint32_t value);
  void U24(uint32_t value);
  void U32(uint32_t value);
  void U64(uint64_t value);
  void FourCc(const char* type) { Bytes(type, 4); }
  void Bytes(const void* data, size_t size);
  void Zeros(size_t count) { out_.insert(out_.end(), count, 0); }
  // The unity matrix of mvhd and tkhd.
  void Matrix();

  struct SGap {
    size_t at;  // in the buffer: the gap's bytes go before the byte there
    uint64_t size;
  };
  void Gap(uint64_t size);

  size_t offset() const { return out_.size(); }
  size_t depth() const { return open_.size(); }
  const std::vector<SGap>& gaps() const { return gaps_; }

 private:
  struct SOpen {
    size_t start;
    uint64_t gapsBefore;  // gapBytes_ when it opened
  };
  std::vector<uint8_t>& out_;
  std::vector<SOpen> open_;  // each open box
  std::vector<SGap> gaps_;
  uint64_t gapBytes_ = 0;
};

}  // namespace zarn
