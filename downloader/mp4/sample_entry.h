// The one place that knows, codec by codec, how an FLV stream's codec becomes an MP4 track:
// which codecs have a sample entry, how the track's format is read from the stream, and the
// sample entry box itself (inside stsd):
//
//   H.264  avc1: visual entry (width, height) | avcC = the AVC sequence header's decoder record
//   AAC    mp4a: audio entry (channels, rate) | esds: ES_Descriptor > DecoderConfigDescriptor
//                (object type 0x40) > DecoderSpecificInfo = the AudioSpecificConfig
//   MP3    mp4a: audio entry | esds with object type 0x6B (MPEG-1 audio) or 0x69 (MPEG-2),
//                no DecoderSpecificInfo; channels and rate from the first frame's header
//   HEVC   hvc1: visual entry | hvcC = the sequence start's HEVCDecoderConfigurationRecord
//                (extended tags, or legacy codec id 12); size from its SPS
//   AV1    av01: visual entry | av1C = the AV1CodecConfigurationRecord; size from its
//                sequence header OBU, or from the first key frame's
//   VP9    vp09: visual entry | vpcC (full box, version 1) = the VPCodecConfigurationRecord;
//                size from the first key frame's uncompressed header
//   Opus   Opus: audio entry (channels, 48 kHz) | dOps = the sequence start's OpusHead
//                re-laid: version 0, fields big-endian, no magic
//
// Codecs are told apart by FourCC (SMediaTag::fourcc; legacy ids map to theirs), so that
// extended tags, whose legacy codec id is 0, find their entry too.
//
// A codec is added here: HasSampleEntry, ReadTrackFormat and WriteSampleEntry. Portable;
// never reads past the sizes given.
#pragma once

#include "media/media_tag.h"
#include "mp4/box_writer.h"

#include <cstdint>
#include <vector>

namespace zarn {

struct STrackFormat {
  EMediaKind kind = EMediaKind::Audio;
  uint32_t codec = 0;           // the codec's FourCC (kFourCcAvc, kFourCcOpus, ...)
  std::vector<uint8_t> config;  // the codec's own configuration record, as the sample entry holds it
  uint32_t width = 0;           // video, in pixels
  uint32_t height = 0;
  uint32_t sampleRate = 0;  // audio, in Hz
  uint32_t channels = 0;
  uint8_t objectType = 0;  // MPEG-4 object type indication of mp4a
};

// The codec as this file names it: the tag's FourCC (legacy ids have theirs), MP3 at 8 kHz
// included; 0 for codecs without one.
uint32_t Mp4CodecOf(const SMediaTag& tag);
// True when this product writes the codec (an Mp4CodecOf value) into MP4.
bool HasSampleEntry(EMediaKind kind, uint32_t codec);
// True when the stream sends a configuration tag that the track needs before its frames.
bool NeedsConfiguration(EMediaKind kind, uint32_t codec);
// Reads the track's format from a configuration tag or a first frame (MP3); the codec's
// bytes are the tag's dataSize bytes after its headerSize. False when the bytes do not
// describe a track this codec's entry can hold.
bool ReadTrackFormat(const SMediaTag& tag, const uint8_t* data, uint32_t size, STrackFormat& format);
// Completes the format from a key frame (the frame's own bytes) where the configuration
// could not give the picture size (VP9 always, AV1 without a sequence header in its record).
void ReadFrameFormat(STrackFormat& format, const uint8_t* frame, uint32_t size);
// False for a VP9 or AV1 track whose picture size neither the record nor a key frame gave: its
// sample entry would say 0 x 0, which players refuse.
bool HasPictureSize(const STrackFormat& format);
// The sample entry box of stsd.
void WriteSampleEntry(CBoxWriter& box, const STrackFormat& format);

// Width and height of an H.264 sequence parameter set (the NAL unit with its header byte);
// false when it cannot be read.
bool ReadAvcPictureSize(const uint8_t* nal, uint32_t size, uint32_t& width, uint32_t& height);

}  // namespace zarn
