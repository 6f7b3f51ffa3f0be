// Streams of other codecs than H.264 and AAC, as the first bytes of their tags, for the FLV
// writer's and the resume state's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace zarn {

// Streams of other codecs, as the first bytes of their tags: extended (FourCC) HEVC with
// composition offsets and a Metadata packet (colour information), AV1, VP9 in CodedFramesX,
// Opus audio; and legacy HEVC (codec id 12).
struct SCodecHeads {
  const char* name;
  std::vector<uint8_t> videoConfig, key, inter, audioConfig, audio;
  std::vector<uint8_t> videoMetadata;  // sent after the sequence starts when not empty
};
const SCodecHeads kOtherCodecs[] = {
    {"hevc",
     {0x90, 'h', 'v', 'c', '1', 1, 2},
     {0x91, 'h', 'v', 'c', '1', 0, 0, 0},
     {0xA1, 'h', 'v', 'c', '1', 0, 0, 80},
     {0x90, 'O', 'p', 'u', 's', 'O', 'p'},
     {0x91, 'O', 'p', 'u', 's'},
     {0xD4, 'h', 'v', 'c', '1', 2, 0, 1, 'c'}},
    {"av1",
     {0x90, 'a', 'v', '0', '1', 0x81},
     {0x91, 'a', 'v', '0', '1'},
     {0xA1, 'a', 'v', '0', '1'},
     {0x90, 'O', 'p', 'u', 's', 'O', 'p'},
     {0x91, 'O', 'p', 'u', 's'},
     {}},
    {"vp9 coded frames x",
     {0x90, 'v', 'p', '0', '9', 1},
     {0x93, 'v', 'p', '0', '9'},
     {0xA3, 'v', 'p', '0', '9'},
     {0xAF, 0x00, 0x12, 0x10},
     {0xAF, 0x01},
     {}},
    {"legacy hevc",
     {0x1C, 0x00, 0, 0, 0, 1},
     {0x1C, 0x01, 0, 0, 0},
     {0x2C, 0x01, 0, 0, 40},
     {0xAF, 0x00, 0x12, 0x10},
     {0xAF, 0x01},
     {}},
};

}  // namespace zarn
