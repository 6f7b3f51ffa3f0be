// FLV media tags for the MP4 tests: an AVC configuration with a real SPS, AAC, and frames
// of a given size and fill.
#pragma once

#include "base/byte_order.h"

#include <cstdint>
#include <vector>

namespace zarn {

// A decoder configuration record with a real SPS (1280x720, High profile, 4:2:0).
inline const std::vector<uint8_t> kSps720 = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05,
                                             0xbb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00,
                                             0x00, 0x03, 0x03, 0x20, 0xf1, 0x83, 0x19, 0x60};

inline std::vector<uint8_t> AvcConfigTag(const std::vector<uint8_t>& sps, uint8_t level) {
  std::vector<uint8_t> tag = {0x17, 0x00, 0, 0, 0, 1, sps[1], sps[2], level, 0xFF, 0xE1};
  tag.push_back(static_cast<uint8_t>(sps.size() >> 8));
  tag.push_back(static_cast<uint8_t>(sps.size()));
  tag.insert(tag.end(), sps.begin(), sps.end());
  tag.insert(tag.end(), {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB});  // one PPS
  return tag;
}

inline const std::vector<uint8_t> kAacConfigTag = {0xAF, 0x00, 0x12, 0x10};  // AAC LC, 44.1 kHz, stereo

inline std::vector<uint8_t> VideoFrame(bool key, int32_t composition, uint32_t size, uint8_t fill) {
  std::vector<uint8_t> tag = {static_cast<uint8_t>(key ? 0x17 : 0x27), 0x01, 0, 0, 0};
  PutU24BE(&tag[2], static_cast<uint32_t>(composition) & 0xFFFFFF);
  tag.resize(5 + size, fill);
  return tag;
}

inline std::vector<uint8_t> AacFrame(uint32_t size, uint8_t fill) {
  std::vector<uint8_t> tag = {0xAF, 0x01};
  tag.resize(2 + size, fill);
  return tag;
}

}  // namespace zarn
