// The one place that knows, codec by codec, how an FLV stream's codec becomes an MP4 track:
// which codecs have a sample entry, how the track's format is read from the stream, and the
// sample entry box itself (inside stsd):
//
//   H.264  avc1: visual entry (width, height) | avcC = the AVC sequence header's decoder record
//   AAC    mp4a: audio entry (channels, rate) | esds: ES_Descriptor > DecoderConfigDescriptor
//                (object type 0x40) > DecoderSpecificInfo = the AudioSpecificConfig
//   MP3    mp4a: audio entry | esds with object type 0x6B (MPEG-1 audio) or 0x69 (MPEG-2),
//                no DecoderSpecificInfo; channels and rate from the first frame's header
//
// A codec is added here: HasSampleEntry, ReadTrackFormat and WriteSampleEntry. Portable;
// never reads past the sizes given.
#pragma once

#include "flv/media_tag.h"
#include "mp4/box_writer.h"

#include <cstdint>
#include <vector>

namespace zarn {

struct STrackFormat {
  EMediaKind kind = EMediaKind::Audio;
  uint32_t codec = 0;           // the FLV codec id or sound format
  std::vector<uint8_t> config;  // the codec's own configuration record, as the sample entry holds it
  uint32_t width = 0;           // video, in pixels
  uint32_t height = 0;
  uint32_t sampleRate = 0;  // audio, in Hz
  uint32_t channels = 0;
  uint8_t objectType = 0;  // MPEG-4 object type indication of mp4a
};

// True when this product writes the codec into MP4.
bool HasSampleEntry(EMediaKind kind, uint32_t codec);
// True when the stream sends a configuration tag that the track needs before its frames.
bool NeedsConfiguration(EMediaKind kind, uint32_t codec);
// Reads the track's format from a configuration tag (H.264, AAC) or a first frame (MP3).
// False when the bytes do not describe a track this codec's entry can hold.
bool ReadTrackFormat(const SMediaTag& tag, const uint8_t* data, uint32_t size, STrackFormat& format);
// The sample entry box of stsd.
void WriteSampleEntry(CBoxWriter& box, const STrackFormat& format);

// Width and height of an H.264 sequence parameter set (the NAL unit with its header byte);
// false when it cannot be read.
bool ReadAvcPictureSize(const uint8_t* nal, uint32_t size, uint32_t& width, uint32_t& height);

}  // namespace zarn
