// Reads a fragmented MP4 file that this downloader wrote back as the stream's messages, so
// that a download can continue it (resume=1) as it continues an FLV file:
//
//   ftyp | moov: trak* (tkhd track id | mdia: hdlr vide/soun | minf stbl stsd: avc1>avcC or
//                mp4a>esds>...>DecoderSpecificInfo) | mvex | udta | zrnm (the onMetaData
//                the file was written for, as its script message) | moof mdat | moof mdat ...
//
// Messages come in this order: the onMetaData of the zrnm box (when there is one), each
// track's codec configuration (an AVC sequence header, an AAC AudioSpecificConfig), then the
// samples fragment by fragment, each fragment's in decode order (video first at equal
// times), as FLV tag bodies: AVC  frame type (1 key, 2 inter) codec 7 | 1 | composition(SI24)
// | sample; AAC  0xAF | 1 | sample. Only H.264 and AAC are read back: other codecs' tags
// carry fields the file does not keep.
//
// A file cut short (a killed download) ends at its last complete fragment: a moof followed
// by all of its mdat. A fragment that does not read cleanly ends the file there too. A file
// whose moov has no mvex (a finished fast-start file) holds no fragments to continue.
//
// The file is outside input: the moov is read whole only up to kMaxMoovBytes, one fragment's
// samples up to kMaxFragmentSamples, a sample up to what an FLV tag holds; every box size is
// checked against its parent and the file. Memory: the moov, one fragment's sample records
// and one sample. Portable; one thread.
#pragma once

#include "mp4/byte_source.h"

#include <cstdint>
#include <vector>

namespace zarn {

// The box in moov that keeps the onMetaData message the file was written for.
constexpr char kStreamMetadataBox[] = "zrnm";

enum class EReadBack {
  kFragments,    // a fragmented file of codecs that read back: Next gives its messages
  kNoMovie,      // no moov (nothing complete was written) or one that cannot be read
  kFinished,     // a moov without mvex: a finished file with its samples in the moov
  kOtherCodecs,  // a track of a codec other than H.264 and AAC, or none at all
};

struct SReadBackTag {
  uint8_t type = 0;  // 8 audio, 9 video, 18 script
  uint32_t timestamp = 0;
  std::vector<uint8_t> data;  // the tag body
};

class CMp4ReadBack {
 public:
  static constexpr uint32_t kMaxMoovBytes = 16 << 20;
  static constexpr size_t kMaxFragmentSamples = 65536;
  static constexpr uint32_t kMaxTagBytes = 0xFFFFFF;  // an FLV tag's 24-bit size
  static constexpr uint32_t kErrorInvalidData = 13;   // ERROR_INVALID_DATA

  explicit CMp4ReadBack(IByteSource& source);

  // Reads the moov; the source's error (with kNoMovie) when reading fails.
  EReadBack Open(uint32_t& error);
  // The next message; false at the end of what is whole, or on a read error (error()).
  bool Next(SReadBackTag& tag);
  // 0 or the source's error; a malformed fragment is not an error but the end.
  uint32_t error() const { return error_; }
  // Where the file's whole fragments end (known once Next has returned false).
  uint64_t wholeEnd() const { return wholeEnd_; }

 private:
  struct STrack {
    uint32_t id = 0;
    bool video = false;
    std::vector<uint8_t> configuration;  // the configuration message's body
  };
  struct SSample {
    uint64_t offset;
    int64_t decodeTime;
    uint32_t size;
    int32_t composition;
    bool sync;
    bool video;
  };

  bool ReadMoov(const std::vector<uint8_t>& moov, EReadBack& kind);
  bool ReadTrack(const std::vector<uint8_t>& moov, size_t body, size_t end);
  // Finds the next whole moof + mdat from next_ and reads its samples into samples_.
  bool NextFragment();
  bool ReadFragment(uint64_t begin, uint64_t end);
  bool SampleTag(const SSample& sample, SReadBackTag& tag);

  IByteSource& source_;
  uint64_t fileSize_;
  uint64_t next_ = 0;  // the top-level box after the moov, then after each fragment read
  uint32_t error_ = 0;
  std::vector<STrack> tracks_;
  std::vector<uint8_t> metadata_;
  size_t heads_ = 0;  // the messages before the samples given so far (metadata, configurations)
  std::vector<SSample> samples_;
  size_t nextSample_ = 0;
  uint64_t wholeEnd_ = 0;
  bool done_ = false;
};

}  // namespace zarn
