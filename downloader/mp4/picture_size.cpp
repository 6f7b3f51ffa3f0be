/*
 * Finds a video's width and height in codec data: an HEVC configuration record, a run of AV1 OBUs
 * or the start of a VP9 key frame. The HEVC and AV1 entry points walk length-prefixed units to the
 * first sequence header and hand it to a bit-level parser, while VP9 is parsed from the frame
 * itself. These formats have no fixed offset for the size, so each field ahead of it must be read
 * or skipped with its exact width. The results meet in StoreSize, which alone sets the caller's
 * width and height, so both keep their old values when false is returned.
 */
#include "mp4/picture_size.h"

#include "base/byte_order.h"
#include "mp4/bit_reader.h"

namespace zarn {
namespace {

constexpr uint32_t kHevcRecordHeader = 23;  // up to and with numOfArrays
constexpr uint32_t kHevcNalSps = 33;
constexpr uint32_t kAv1ObuSequenceHeader = 1;
constexpr uint32_t kVp9SyncCode = 0x498342;
constexpr uint32_t kVp9ColourSpaceRgb = 7;

bool StoreSize(uint64_t width, uint64_t height, uint32_t& outWidth, uint32_t& outHeight) {
  // tkhd and the visual entry hold 16 bits of each.
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
  outWidth = static_cast<uint32_t>(width);
  outHeight = static_cast<uint32_t>(height);
  return true;
}

// profile_tier_level with its sub-layers: only skipped, its size depends on the flags.
void SkipHevcProfileTierLevel(CBitReader& bits, uint32_t subLayers) {
  // 88 bits of profile, tier and flags, then 8 bits of level.
  bits.Skip(96);  // general profile, tier, flags and level
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.Bit() != 0;
    levelPresent[i] = bits.Bit() != 0;
  }
  // With any sub-layers the flag pairs are padded to eight: for 2 sub-layers, 4 bits were read
  // above and 12 are skipped here, 16 in all.
  if (subLayers > 0) bits.Skip(2 * (8 - subLayers));
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
}

bool ReadHevcSps(const uint8_t* nal, uint32_t size, uint32_t& width, uint32_t& height) {
  if (size < 3) return false;
  CBitReader bits(nal + 2, size - 2);  // after the two-byte NAL header
  bits.Skip(4);                        // VPS id
  const uint32_t subLayers = bits.Bits(3);
  // The field is the number of sub-layers minus one and HEVC allows seven at most, so 7 is
  // invalid.
  if (subLayers > 6) return false;
  bits.Skip(1);
  SkipHevcProfileTierLevel(bits, subLayers);
  bits.Ue();  // SPS id
  const uint32_t chromaFormat = bits.Ue();
  if (chromaFormat > 3) return false;
  const bool separatePlanes = chromaFormat == 3 && bits.Bit() != 0;
  const uint64_t fullWidth = bits.Ue();
  const uint64_t fullHeight = bits.Ue();
  uint64_t cropX = 0;
  uint64_t cropY = 0;
  // The coded size is a multiple of the coding block, so the window trims it to the visible
  // picture. In 4:2:0 video coded as 1920x1088, a bottom offset of 4 counts in units of 2 lines:
  // 1088 - 8 = 1080.
  if (bits.Bit()) {  // conformance window, in chroma units
    const uint32_t arrayType = separatePlanes ? 0 : chromaFormat;
    const uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
    const uint64_t unitY = arrayType == 1 ? 2 : 1;
    const uint64_t left = bits.Ue();
    const uint64_t right = bits.Ue();
    const uint64_t top = bits.Ue();
    const uint64_t bottom = bits.Ue();
    cropX = unitX * (left + right);
    cropY = unitY * (top + bottom);
  }
  // Reads past the end are caught here, once for the whole parse, before a number is used. The
  // crop tests keep the unsigned subtractions below from wrapping and also turn away a zero size.
  if (bits.overrun() || cropX >= fullWidth || cropY >= fullHeight) return false;
  return StoreSize(fullWidth - cropX, fullHeight - cropY, width, height);
}

// AV1's variable-length unsigned, at most 8 bytes; false past the end or beyond 32 bits.
bool ReadLeb128(const uint8_t* data, uint32_t size, uint32_t& at, uint32_t& value) {
  uint64_t result = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (at >= size) return false;
    const uint8_t byte = data[at++];
    // Seven bits a byte, lowest first: 0x90 0x03 gives 16 + (3 << 7) = 400.
    result |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      if (result > 0xFFFFFFFFu) return false;
      value = static_cast<uint32_t>(result);
      return true;
    }
  }
  return false;
}

uint32_t Av1Uvlc(CBitReader& bits) {
  uint32_t zeros = 0;
  while (bits.Bit() == 0 && !bits.overrun()) {
    if (++zeros >= 32) return 0xFFFFFFFFu;
  }
  return bits.Bits(zeros);
}

bool ReadAv1SequenceHeader(const uint8_t* payload, uint32_t size, uint32_t& width, uint32_t& height) {
  CBitReader bits(payload, size, CBitReader::kPlain);
  bits.Skip(4);  // profile, still picture
  const bool reducedStill = bits.Bit() != 0;
  if (reducedStill) {
    bits.Skip(5);
  } else {
    bool decoderModel = false;
    uint32_t delayLength = 0;
    if (bits.Bit()) {  // timing info
      bits.Skip(64);
      // Only the position after this field matters; its value is dropped.
      if (bits.Bit()) Av1Uvlc(bits);
      decoderModel = bits.Bit() != 0;
      if (decoderModel) {
        delayLength = bits.Bits(5) + 1;
        bits.Skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = bits.Bit() != 0;
    const uint32_t operatingPoints = bits.Bits(5) + 1;
    // One header can announce up to 32 operating points, so the loop ends early once the data has
    // run out.
    for (uint32_t i = 0; i < operatingPoints && !bits.overrun(); ++i) {
      bits.Skip(12);
      if (bits.Bits(5) > 7) bits.Skip(1);
      // Two delays of delayLength bits each and a one-bit flag.
      if (decoderModel && bits.Bit()) bits.Skip(2 * delayLength + 1);
      if (displayDelay && bits.Bit()) bits.Skip(4);
    }
  }
  const uint32_t widthBits = bits.Bits(4) + 1;
  const uint32_t heightBits = bits.Bits(4) + 1;
  // The header first gives the field widths, then each dimension minus one. 16 bits of ones make
  // 65536, which StoreSize refuses.
  const uint64_t maxWidth = uint64_t{bits.Bits(widthBits)} + 1;
  const uint64_t maxHeight = uint64_t{bits.Bits(heightBits)} + 1;
  if (bits.overrun()) return false;
  return StoreSize(maxWidth, maxHeight, width, height);
}

}  // namespace

bool ReadHevcPictureSize(const uint8_t* record, uint32_t size, uint32_t& width, uint32_t& height) {
  if (size < kHevcRecordHeader || record[0] != 1) return false;
  uint32_t at = kHevcRecordHeader;
  for (uint32_t array = 0; array < record[kHevcRecordHeader - 1]; ++array) {
    // at never exceeds size, so size - at can't wrap; each advance below is checked against the
    // remainder first.
    if (size - at < 3) return false;
    const uint32_t type = record[at] & 0x3F;
    uint32_t count = GetU16BE(record + at + 1);
    at += 3;
    for (; count > 0; --count) {
      if (size - at < 2) return false;
      const uint32_t length = GetU16BE(record + at);
      at += 2;
      if (length > size - at) return false;
      // The first SPS decides: if it can't be parsed, later ones aren't tried.
      if (type == kHevcNalSps) return ReadHevcSps(record + at, length, width, height);
      at += length;
    }
  }
  return false;
}

bool ReadAv1PictureSize(const uint8_t* obus, uint32_t size, uint32_t& width, uint32_t& height) {
  uint32_t at = 0;
  while (at < size) {
    const uint8_t header = obus[at++];
    const uint32_t type = (header >> 3) & 0x0F;
    if ((header & 0x04) != 0 && at++ >= size) return false;  // extension byte
    // A unit without a size field runs to the end of the data. A header byte of 0x0A, for example,
    // is type 1 with a size field and no extension byte.
    uint32_t length = size - at;
    if ((header & 0x02) != 0 && !ReadLeb128(obus, size, at, length)) return false;
    if (length > size - at) return false;
    if (type == kAv1ObuSequenceHeader) return ReadAv1SequenceHeader(obus + at, length, width, height);
    at += length;
  }
  return false;
}

bool ReadVp9PictureSize(const uint8_t* frame, uint32_t size, uint32_t& width, uint32_t& height) {
  CBitReader bits(frame, size, CBitReader::kPlain);
  if (bits.Bits(2) != 2) return false;  // frame marker
  const uint32_t profile = bits.Bit() | (bits.Bit() << 1);
  if (profile == 3) bits.Skip(1);
  if (bits.Bit()) return false;       // shows an earlier frame: no header of its own
  if (bits.Bit() != 0) return false;  // not a key frame
  bits.Skip(2);                       // show frame, error resilient
  if (bits.Bits(24) != kVp9SyncCode) return false;
  if (profile >= 2) bits.Skip(1);  // bit depth
  // The colour fields differ in length by colour space and profile; a wrong count here would shift
  // the size read below.
  if (bits.Bits(3) != kVp9ColourSpaceRgb) {
    bits.Skip(1);  // colour range
    if (profile == 1 || profile == 3) bits.Skip(3);
  } else if (profile == 1 || profile == 3) {
    bits.Skip(1);
  }
  const uint64_t frameWidth = uint64_t{bits.Bits(16)} + 1;
  const uint64_t frameHeight = uint64_t{bits.Bits(16)} + 1;
  if (bits.overrun()) return false;
  return StoreSize(frameWidth, frameHeight, width, height);
}

}  // namespace zarn
