// Rewrites a finished fragmented MP4 as one with the moov before the media ("fast start"),
// for players and editors that refuse fragments:
//
//   ftyp | moov: mvhd | trak per track: tkhd [edts] mdia ... stbl: stsd stts [ctts] [stss]
//               stsc stsz stco|co64 | udta | mdat (size, or size 1 + 64-bit size past 4 GB)
//
// The sample records that CMp4Writer kept say where each sample's bytes are in the
// fragmented file; a run of samples of one track that lie together there becomes one
// chunk, and the chunks are copied in the order they had, so the interleaving stays.
// Chunk offsets are 64-bit (co64) when the file passes 4 GB. Memory: the tables, which grow
// with the sample count, and one copy buffer. Download thread only.
#pragma once

#include "media/byte_sink.h"
#include "mp4/byte_source.h"
#include "mp4/mp4_track.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

class CFastStart {
 public:
  static constexpr size_t kCopyBufferSize = 1 << 20;

  CFastStart(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration);

  // Writes the whole file into out, reading the samples from source; 0 or the first error.
  uint32_t Write(IByteSource& source, IByteSink& out);
  // True when the file needs 64-bit offsets; valid after Write.
  bool large() const { return large_; }

 private:
  struct SChunk {
    size_t track;
    uint32_t firstSample;
    uint32_t count;
    uint64_t source;
    uint64_t bytes;
    uint64_t offset;  // in the new file
  };

  void FindChunks();
  // ftyp and moov with chunk offsets counted from mdatStart.
  void BuildHeader(uint64_t dataStart);
  void WriteSampleTables(CBoxWriter& box, size_t track) const;

  std::vector<const SMp4Track*> tracks_;
  std::string title_;
  uint64_t duration_;
  std::vector<SChunk> chunks_;  // in file order
  std::vector<uint8_t> header_;
  uint64_t dataBytes_ = 0;
  bool large_ = false;
};

}  // namespace zarn
