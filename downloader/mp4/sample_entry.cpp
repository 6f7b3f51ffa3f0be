#include "mp4/sample_entry.h"

#include "base/byte_order.h"
#include "mp4/bit_reader.h"
#include "mp4/picture_size.h"

#include <cstring>

namespace zarn {
namespace {

constexpr uint32_t kAudioCodecMp3At8kHz = 14;
constexpr uint8_t kObjectTypeAac = 0x40;
constexpr uint8_t kObjectTypeMpeg2Audio = 0x69;
constexpr uint8_t kObjectTypeMpeg1Audio = 0x6B;
constexpr uint8_t kStreamTypeAudio = 0x05;

void SkipScalingList(CBitReader& bits, uint32_t size) {
  int32_t last = 8;
  int32_t next = 8;
  for (uint32_t i = 0; i < size && !bits.overrun(); ++i) {
    // The delta is -128..127 in a valid stream; any other value must not overflow either.
    if (next != 0) next = static_cast<int32_t>(((int64_t{last} + bits.Se()) % 256 + 256) % 256);
    last = next == 0 ? last : next;
  }
}

bool HasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// Steps over count parameter sets of length(2) | NAL each at `at`; false when one does not
// fit. first: the first one's place and length.
bool SkipParameterSets(const uint8_t* record, uint32_t size, uint32_t count, uint32_t& at, uint32_t& first,
                       uint32_t& firstLength) {
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 2) return false;
    const uint32_t length = GetU16BE(record + at);
    at += 2;
    if (length > size - at) return false;
    if (i == 0) {
      first = at;
      firstLength = length;
    }
    at += length;
  }
  return true;
}

// AVCDecoderConfigurationRecord: version(1) = 1, profile, compatibility, level,
// 0xFC | lengthSizeMinusOne, 0xE0 | SPS count, then each SPS as length(2) | NAL, a PPS count(1)
// and each PPS the same way. An avc1 track's decoder starts from these: a record without an
// SPS and a PPS, or whose sets do not fit, is refused.
bool ReadAvcFormat(const uint8_t* record, uint32_t size, STrackFormat& format) {
  if (size < 7 || record[0] != 1) return false;
  uint32_t at = 6;
  uint32_t sps = 0;
  uint32_t spsSize = 0;
  uint32_t pps = 0;
  uint32_t ppsSize = 0;
  const uint32_t spsCount = record[5] & 0x1F;
  if (spsCount == 0 || !SkipParameterSets(record, size, spsCount, at, sps, spsSize) || at >= size) return false;
  const uint32_t ppsCount = record[at++];
  if (ppsCount == 0 || !SkipParameterSets(record, size, ppsCount, at, pps, ppsSize)) return false;
  format.config.assign(record, record + size);
  ReadAvcPictureSize(record + sps, spsSize, format.width, format.height);
  return true;
}

bool ReadAacFormat(const uint8_t* config, uint32_t size, STrackFormat& format) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  if (size < 2) return false;
  CBitReader bits(config, size);
  uint32_t objectType = bits.Bits(5);
  if (objectType == 31) objectType = 32 + bits.Bits(6);
  const uint32_t rateIndex = bits.Bits(4);
  const uint32_t rate = rateIndex == 15 ? bits.Bits(24) : rateIndex < 13 ? kRates[rateIndex] : 0;
  const uint32_t channels = bits.Bits(4);
  if (bits.overrun() || objectType == 0 || rate == 0) return false;
  format.config.assign(config, config + size);
  format.sampleRate = rate;
  format.channels = channels == 7 ? 8 : channels;
  format.objectType = kObjectTypeAac;
  return true;
}

// The MPEG audio frame header: sync(11) version(2) layer(2) protection(1) bitrate(4)
// rate(2) padding(1) private(1) channel mode(2) ...
bool ReadMp3Format(const uint8_t* frame, uint32_t size, STrackFormat& format) {
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return false;
  const uint32_t version = (frame[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const uint32_t rateIndex = (frame[2] >> 2) & 3;
  if (version == 1 || rateIndex == 3 || ((frame[1] >> 1) & 3) == 0) return false;
  const uint32_t divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  format.sampleRate = kRates[rateIndex] / divisor;
  format.channels = (frame[3] >> 6) == 3 ? 1 : 2;
  format.objectType = version == 3 ? kObjectTypeMpeg1Audio : kObjectTypeMpeg2Audio;
  format.config.clear();
  return true;
}

// A descriptor's length in the four-byte form, which every reader takes.
void DescriptorHeader(CBoxWriter& box, uint8_t tag, uint32_t length) {
  box.U8(tag);
  box.U8(0x80 | ((length >> 21) & 0x7F));
  box.U8(0x80 | ((length >> 14) & 0x7F));
  box.U8(0x80 | ((length >> 7) & 0x7F));
  box.U8(length & 0x7F);
}

void WriteEsds(CBoxWriter& box, const STrackFormat& format) {
  const uint32_t specific = format.config.empty() ? 0 : 5 + static_cast<uint32_t>(format.config.size());
  const uint32_t decoderConfig = 13 + specific;
  const uint32_t slConfig = 5 + 1;
  box.OpenFull("esds", 0, 0);
  DescriptorHeader(box, 0x03, 3 + 5 + decoderConfig + slConfig);
  box.U16(0);  // ES_ID
  box.U8(0);   // no dependence, URL or OCR stream
  DescriptorHeader(box, 0x04, decoderConfig);
  box.U8(format.objectType);
  box.U8((kStreamTypeAudio << 2) | 1);
  box.U24(0);  // buffer size
  box.U32(0);  // maximum and average bit rate: not known ahead
  box.U32(0);
  if (specific != 0) {
    DescriptorHeader(box, 0x05, static_cast<uint32_t>(format.config.size()));
    box.Bytes(format.config.data(), format.config.size());
  }
  DescriptorHeader(box, 0x06, 1);
  box.U8(0x02);  // predefined SL configuration of MP4 files
  box.Close();
}

void WriteAudioEntry(CBoxWriter& box, const STrackFormat& format) {
  box.Open("mp4a");
  box.Zeros(6);
  box.U16(1);  // data reference index
  box.Zeros(8);
  box.U16(format.channels != 0 ? format.channels : 2);
  box.U16(16);  // sample size
  box.Zeros(4);
  box.U32(format.sampleRate <= 0xFFFF ? format.sampleRate << 16 : 0);
  WriteEsds(box, format);
  box.Close();
}

void WriteVisualEntry(CBoxWriter& box, const char* type, const char* configType, const STrackFormat& format) {
  box.Open(type);
  box.Zeros(6);
  box.U16(1);  // data reference index
  box.Zeros(16);
  box.U16(format.width);
  box.U16(format.height);
  box.U32(0x00480000);  // 72 dpi
  box.U32(0x00480000);
  box.U32(0);
  box.U16(1);  // frames per sample
  box.Zeros(32);
  box.U16(0x0018);  // depth
  box.U16(0xFFFF);
  if (format.codec == kFourCcVp9) {
    box.OpenFull(configType, 1, 0);
  } else {
    box.Open(configType);
  }
  box.Bytes(format.config.data(), format.config.size());
  box.Close();
  box.Close();
}

// HEVCDecoderConfigurationRecord: version 1 and 22 more bytes, numOfArrays(1), then per
// array type(1) count(2) and each NAL unit as length(2) | NAL. Refused unless every array fits
// and the SPS gives the picture size (an hvc1 decoder starts from the record).
bool ReadHevcFormat(const uint8_t* record, uint32_t size, STrackFormat& format) {
  constexpr uint32_t kArraysAt = 23;
  if (size < kArraysAt || record[0] != 1) return false;
  uint32_t at = kArraysAt;
  for (uint32_t array = 0; array < record[kArraysAt - 1]; ++array) {
    if (size - at < 3) return false;
    const uint32_t count = GetU16BE(record + at + 1);
    at += 3;
    uint32_t first = 0;
    uint32_t firstLength = 0;
    if (!SkipParameterSets(record, size, count, at, first, firstLength)) return false;
  }
  if (!ReadHevcPictureSize(record, size, format.width, format.height)) return false;
  format.config.assign(record, record + size);
  return true;
}

// AV1CodecConfigurationRecord: marker and version (0x81), profile and level, tier and
// format bits, presentation delay, then configuration OBUs (a sequence header, or none).
bool ReadAv1Format(const uint8_t* record, uint32_t size, STrackFormat& format) {
  if (size < 4 || record[0] != 0x81) return false;
  format.config.assign(record, record + size);
  ReadAv1PictureSize(record + 4, size - 4, format.width, format.height);
  return true;
}

// VPCodecConfigurationRecord: profile(1) level(1) bit depth, chroma, range(1) primaries(1)
// transfer(1) matrix(1) initialization data size(2) = 0. Encoders send it with the full box's
// version (1) and flags in front, as the vpcC box holds it; a bare record is taken too.
bool ReadVp9Format(const uint8_t* record, uint32_t size, STrackFormat& format) {
  constexpr uint32_t kRecord = 8;
  const bool withVersion = size >= kRecord + 4 && record[0] == 1 && record[1] == 0 && record[2] == 0 && record[3] == 0;
  if (withVersion) {
    record += 4;
    size -= 4;
  }
  if (size < kRecord) return false;
  // profile(1) level(1) bitDepth(4) chromaSubsampling(3) fullRange(1) ...: VP9 knows profiles
  // 0 to 3, depths 8, 10 and 12 and four subsamplings.
  const uint32_t depth = record[2] >> 4;
  const uint32_t subsampling = (record[2] >> 1) & 7;
  if (record[0] > 3 || (depth != 8 && depth != 10 && depth != 12) || subsampling > 3) return false;
  // The width and height come from the first key frame.
  format.config.assign(record, record + size);
  return true;
}

// OpusHead ("OpusHead", version(1), channels(1), pre-skip(LE16), input rate(LE32),
// gain(LE16), mapping family(1), [streams(1), coupled(1), mapping(channels)]) becomes dOps:
// the same fields big-endian, version 0, without the magic.
bool ReadOpusFormat(const uint8_t* head, uint32_t size, STrackFormat& format) {
  constexpr uint32_t kHead = 19;
  if (size < kHead || std::memcmp(head, "OpusHead", 8) != 0 || (head[8] >> 4) != 0) return false;
  const uint8_t channels = head[9];
  const uint8_t family = head[18];
  const uint32_t tableSize = family == 0 ? 0 : 2u + channels;
  if (channels == 0 || size - kHead < tableSize || (family == 0 && channels > 2) || (family == 1 && channels > 8)) {
    return false;
  }
  if (family != 0) {
    // streams(1) coupled(1) mapping(channels): at least one stream, no more coupled ones than
    // streams, and each channel a decoded channel or 255 (silence).
    const uint32_t streams = head[kHead];
    const uint32_t coupled = head[kHead + 1];
    if (streams == 0 || coupled > streams || streams + coupled > 255) return false;
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t mapped = head[kHead + 2 + c];
      if (mapped != 255 && mapped >= streams + coupled) return false;
    }
  }
  uint8_t dops[11];
  dops[0] = 0;
  dops[1] = channels;
  PutU16BE(dops + 2, GetU16LE(head + 10));
  PutU32BE(dops + 4, GetU32LE(head + 12));
  PutU16BE(dops + 8, GetU16LE(head + 16));
  dops[10] = family;
  format.config.assign(dops, dops + sizeof dops);
  format.config.insert(format.config.end(), head + kHead, head + kHead + tableSize);
  format.channels = channels;
  format.sampleRate = 48000;  // Opus decodes at 48 kHz whatever the input rate was
  return true;
}

void WriteOpusEntry(CBoxWriter& box, const STrackFormat& format) {
  box.Open("Opus");
  box.Zeros(6);
  box.U16(1);  // data reference index
  box.Zeros(8);
  box.U16(format.channels);
  box.U16(16);  // sample size
  box.Zeros(4);
  box.U32(format.sampleRate << 16);
  box.Open("dOps");
  box.Bytes(format.config.data(), format.config.size());
  box.Close();
  box.Close();
}

}  // namespace

bool ReadAvcPictureSize(const uint8_t* nal, uint32_t size, uint32_t& width, uint32_t& height) {
  if (size < 4 || (nal[0] & 0x1F) != 7) return false;
  CBitReader bits(nal + 1, size - 1);
  const uint32_t profile = bits.Bits(8);
  bits.Bits(16);  // constraint flags, level
  bits.Ue();      // SPS id
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  if (HasChromaFormat(profile)) {
    chromaFormat = bits.Ue();
    if (chromaFormat == 3) separatePlanes = bits.Bit() != 0;
    bits.Ue();  // bit depths
    bits.Ue();
    bits.Bit();
    if (bits.Bit()) {  // scaling matrices
      const uint32_t lists = chromaFormat != 3 ? 8 : 12;
      for (uint32_t i = 0; i < lists && !bits.overrun(); ++i) {
        if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
      }
    }
  }
  bits.Ue();  // log2 of the largest frame number
  const uint32_t pocType = bits.Ue();
  if (pocType == 0) {
    bits.Ue();
  } else if (pocType == 1) {
    bits.Bit();
    bits.Se();
    bits.Se();
    const uint32_t cycle = bits.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) bits.Se();
  }
  bits.Ue();  // reference frames
  bits.Bit();
  const uint64_t widthMbs = uint64_t{bits.Ue()} + 1;
  const uint64_t heightUnits = uint64_t{bits.Ue()} + 1;
  const uint32_t frameMbsOnly = bits.Bit();
  if (!frameMbsOnly) bits.Bit();
  bits.Bit();
  uint64_t cropX = 0;
  uint64_t cropY = 0;
  if (bits.Bit()) {
    const uint32_t arrayType = separatePlanes ? 0 : chromaFormat;
    const uint64_t unitX = arrayType == 0 ? 1 : arrayType == 3 ? 1 : 2;
    const uint64_t unitY = (arrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint64_t left = bits.Ue();
    const uint64_t right = bits.Ue();
    const uint64_t top = bits.Ue();
    const uint64_t bottom = bits.Ue();
    cropX = unitX * (left + right);
    cropY = unitY * (top + bottom);
  }
  if (bits.overrun()) return false;
  const uint64_t fullWidth = widthMbs * 16;
  const uint64_t fullHeight = (2 - frameMbsOnly) * heightUnits * 16;
  if (cropX >= fullWidth || cropY >= fullHeight || fullWidth > 0xFFFF || fullHeight > 0xFFFF) return false;
  width = static_cast<uint32_t>(fullWidth - cropX);
  height = static_cast<uint32_t>(fullHeight - cropY);
  return true;
}

uint32_t Mp4CodecOf(const SMediaTag& tag) {
  if (tag.kind == EMediaKind::Audio && !tag.enhanced && tag.codec == kAudioCodecMp3At8kHz) return kFourCcMp3;
  return tag.fourcc;
}

bool HasSampleEntry(EMediaKind kind, uint32_t codec) {
  if (kind == EMediaKind::Video) {
    return codec == kFourCcAvc || codec == kFourCcHevc || codec == kFourCcAv1 || codec == kFourCcVp9;
  }
  return codec == kFourCcAac || codec == kFourCcMp3 || codec == kFourCcOpus;
}

bool NeedsConfiguration(EMediaKind, uint32_t codec) { return codec != kFourCcMp3; }

bool ReadTrackFormat(const SMediaTag& tag, const uint8_t* data, uint32_t size, STrackFormat& format) {
  const uint32_t codec = Mp4CodecOf(tag);
  if (!HasSampleEntry(tag.kind, codec) || tag.headerSize > size || tag.dataSize > size - tag.headerSize) {
    return false;
  }
  format = STrackFormat();
  format.kind = tag.kind;
  format.codec = codec;
  const uint8_t* body = data + tag.headerSize;
  const uint32_t bodySize = tag.dataSize;
  if (codec == kFourCcMp3) return ReadMp3Format(body, bodySize, format);
  if (!tag.configuration) return false;
  switch (codec) {
    case kFourCcAvc:
      return ReadAvcFormat(body, bodySize, format);
    case kFourCcHevc:
      return ReadHevcFormat(body, bodySize, format);
    case kFourCcAv1:
      return ReadAv1Format(body, bodySize, format);
    case kFourCcVp9:
      return ReadVp9Format(body, bodySize, format);
    case kFourCcAac:
      return ReadAacFormat(body, bodySize, format);
    default:
      return ReadOpusFormat(body, bodySize, format);
  }
}

bool HasPictureSize(const STrackFormat& format) {
  if (format.codec != kFourCcVp9 && format.codec != kFourCcAv1) return true;
  return format.width != 0 && format.height != 0;
}

void ReadFrameFormat(STrackFormat& format, const uint8_t* frame, uint32_t size) {
  if (format.width != 0) return;
  if (format.codec == kFourCcVp9) ReadVp9PictureSize(frame, size, format.width, format.height);
  // A key temporal unit starts with the sequence header where the record carries none.
  if (format.codec == kFourCcAv1) ReadAv1PictureSize(frame, size, format.width, format.height);
}

void WriteSampleEntry(CBoxWriter& box, const STrackFormat& format) {
  switch (format.codec) {
    case kFourCcAvc:
      return WriteVisualEntry(box, "avc1", "avcC", format);
    case kFourCcHevc:
      return WriteVisualEntry(box, "hvc1", "hvcC", format);
    case kFourCcAv1:
      return WriteVisualEntry(box, "av01", "av1C", format);
    case kFourCcVp9:
      return WriteVisualEntry(box, "vp09", "vpcC", format);
    case kFourCcOpus:
      return WriteOpusEntry(box, format);
    default:
      return WriteAudioEntry(box, format);
  }
}

}  // namespace zarn
