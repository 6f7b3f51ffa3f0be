// The picture size a video track's sample entry and tkhd give, read from the codec's own
// headers:
//
//   HEVC  hvcC: 22 bytes of profile and format | numOfArrays(1) | per array: type(1) count(2)
//               | per NAL unit: length(2) NAL; the SPS (NAL type 33) holds the luma size and
//               the conformance window
//   AV1   a run of OBUs: header(1) [extension(1)] [size(leb128)] payload; the sequence header
//         OBU (type 1) holds the largest frame size
//   VP9   a key frame's uncompressed header: marker, profile, frame type, sync code, colour
//         configuration, then width-1(16) height-1(16)
//
// Each returns false when the bytes do not hold a size it can read; width and height are
// then left as they were. Portable; never reads past the size given.
#pragma once

#include <cstdint>

namespace zarn {

bool ReadHevcPictureSize(const uint8_t* record, uint32_t size, uint32_t& width, uint32_t& height);
bool ReadAv1PictureSize(const uint8_t* obus, uint32_t size, uint32_t& width, uint32_t& height);
bool ReadVp9PictureSize(const uint8_t* frame, uint32_t size, uint32_t& width, uint32_t& height);

}  // namespace zarn
