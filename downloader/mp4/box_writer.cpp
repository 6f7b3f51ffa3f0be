#include "mp4/box_writer.h"

#include "base/byte_order.h"

namespace zarn {

void CBoxWriter::Open(const char* type) {
  open_.push_back(SOpen{out_.size(), gapBytes_});
  U32(0);  // the size, written by Close
  FourCc(type);
}

void CBoxWriter::OpenFull(const char* type, uint8_t version, uint32_t flags) {
  Open(type);
  U8(version);
  U24(flags);
}

void CBoxWriter::Close() {
  const SOpen open = open_.back();
  open_.pop_back();
  PutU32BE(&out_[open.start], static_cast<uint32_t>(out_.size() - open.start + (gapBytes_ - open.gapsBefore)));
}

void CBoxWriter::Gap(uint64_t size) {
  gaps_.push_back(SGap{out_.size(), size});
  gapBytes_ += size;
}

void CBoxWriter::U16(uint32_t value) {
  uint8_t bytes[2];
  PutU16BE(bytes, value);
  Bytes(bytes, 2);
}

void CBoxWriter::U24(uint32_t value) {
  uint8_t bytes[3];
  PutU24BE(bytes, value);
  Bytes(bytes, 3);
}

void CBoxWriter::U32(uint32_t value) {
  uint8_t bytes[4];
  PutU32BE(bytes, value);
  Bytes(bytes, 4);
}

void CBoxWriter::U64(uint64_t value) {
  U32(static_cast<uint32_t>(value >> 32));
  U32(static_cast<uint32_t>(value));
}

void CBoxWriter::Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), bytes, bytes + size);
}

void CBoxWriter::Matrix() {
  static const uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t value : kUnity) U32(value);
}

}  // namespace zarn
