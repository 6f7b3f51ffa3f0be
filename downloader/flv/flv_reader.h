// Reads back an FLV file this downloader wrote, tag by tag, from bytes handed in pieces:
//
//   header: "FLV" 01 flags(1) offset(4, 9 or more) | PreviousTagSize0(4)
//   tag:    type(1) size(3) timestamp(3) timestamp-high(1) stream id(3) | data(size) |
//           PreviousTagSize(4) = 11 + size
//
// The reader holds no bytes: the caller keeps a buffer of at least kMaxTagBytes and hands in
// what it has; a tag is only ever read whole, with its PreviousTagSize, so a file cut short
// (a killed download) ends at its last whole tag. Portable; never reads past `size`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

enum class EFlvRead {
  kOk,        // a header or a tag was read; consumed says how many bytes it took
  kNeedMore,  // the bytes end inside it: hand in more, or take it as the end of the file
  kMalformed  // not FLV, or a tag whose sizes disagree: what came before is all there is
};

struct SFlvTag {
  uint8_t type = 0;  // 8 audio, 9 video, 18 script
  uint32_t timestamp = 0;
  const uint8_t* data = nullptr;  // into the bytes handed in
  uint32_t size = 0;
};

class CFlvReader {
 public:
  static constexpr size_t kHeaderBytes = 9 + 4;              // with PreviousTagSize0
  static constexpr size_t kMaxTagBytes = 11 + 0xFFFFFF + 4;  // the largest tag, with its trailer
  static constexpr uint32_t kMaxHeaderOffset = 1024;         // larger is no file of ours

  // The file header and PreviousTagSize0.
  static EFlvRead ReadHeader(const uint8_t* data, size_t size, size_t& consumed);
  // One tag and its PreviousTagSize.
  static EFlvRead ReadTag(const uint8_t* data, size_t size, SFlvTag& tag, size_t& consumed);
};

}  // namespace zarn
