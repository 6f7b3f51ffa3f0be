// The flags of the movie-fragment boxes that CMp4Writer writes and CFragmentReader reads
// (ISO/IEC 14496-12: tfhd, trun, the sample flags and tfra's field sizes).
#pragma once

#include <cstdint>

namespace zarn {

// tfhd: which optional fields follow the track id.
constexpr uint32_t kTfhdBaseDataOffset = 0x000001;          // a 64-bit base data offset
constexpr uint32_t kTfhdSampleDescriptionIndex = 0x000002;  // a 32-bit sample description index
constexpr uint32_t kTfhdDefaultDuration = 0x000008;         // a default sample duration
constexpr uint32_t kTfhdDefaultSize = 0x000010;             // a default sample size
constexpr uint32_t kTfhdDefaultFlags = 0x000020;            // default sample flags
constexpr uint32_t kTfhdDefaultBaseIsMoof = 0x020000;       // data offsets count from the moof's start

// trun: which fields it has, once and per sample.
constexpr uint32_t kTrunDataOffset = 0x000001;         // the run's data offset (from the base)
constexpr uint32_t kTrunFirstSampleFlags = 0x000004;   // flags of the first sample, in place of the default
constexpr uint32_t kTrunSampleDuration = 0x000100;     // per sample: its duration
constexpr uint32_t kTrunSampleSize = 0x000200;         // per sample: its size
constexpr uint32_t kTrunSampleFlags = 0x000400;        // per sample: its flags
constexpr uint32_t kTrunSampleComposition = 0x000800;  // per sample: its composition offset

// Sample flags: is_leading(2) depends_on(2) is_depended_on(2) has_redundancy(2) padding(3)
// non_sync(1) degradation_priority(16).
constexpr uint32_t kSampleDependsOnOthers = 0x01000000;  // not an I picture
constexpr uint32_t kSampleDependsOnNone = 0x02000000;    // an I picture, or audio
constexpr uint32_t kSampleIsNonSync = 0x00010000;        // decoding cannot start here

// tfra: the sizes of its traf, trun and sample numbers, less one, two bits each; 0: one byte each.
constexpr uint32_t kTfraNumbersInOneByte = 0;

}  // namespace zarn
