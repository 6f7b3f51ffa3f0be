// Rewrites a finished fragmented MP4 as one with the moov before the media ("fast start"),
// for players and editors that refuse fragments:
//
//   ftyp | moov: mvhd | trak per track: tkhd [edts] mdia ... stbl: stsd stts [ctts] [stss]
//               stsc stsz stco|co64 | udta | mdat (size, or size 1 + 64-bit size past 4 GB)
//
// The samples come from the fragmented file itself (CFragmentReader): each run of a trun
// becomes one chunk, and the chunks are copied in the order they had, so the interleaving
// stays. Chunk offsets are 64-bit (co64) when the file passes 4 GB. The sample tables grow
// with the recording, so none is built in memory: a first walk over the fragments counts
// what each table holds (which fixes the moov's size and so every offset), and each table
// is then written straight to the output by a walk of its own. Memory: one moof, one copy
// buffer and the moov without its tables, whatever the length. WriteInPlace builds the same
// moov alone, for the room a download left before its fragments (fast_start_in_place.h): its
// chunk offsets point at the fragments' mdat payloads, and nothing is copied. Download thread
// only.
#pragma once

#include "media/byte_sink.h"
#include "mp4/box_writer.h"
#include "mp4/byte_source.h"
#include "mp4/fragment_reader.h"
#include "mp4/mp4_track.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarn {

class CFastStart {
 public:
  static constexpr size_t kCopyBufferSize = 1 << 20;
  static constexpr uint32_t kErrorStopped = 1223;  // ERROR_CANCELLED
  // The moov does not fit the room left for it (ERROR_INSUFFICIENT_BUFFER).
  static constexpr uint32_t kErrorNoRoom = 122;

  CFastStart(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration);

  // Writes the whole file into out, reading the fragmented file from source; 0 or the first
  // error. A raised stop ends it with kErrorStopped within one moof or copy buffer.
  uint32_t Write(IByteSource& source, IByteSink& out, const std::atomic<bool>* stop = nullptr);
  // Writes the moov of the file as it stands into the `free` box of room bytes at at, whose
  // body it fills: the chunk offsets point at the media where the fragments put it. The box
  // stays typed `free` and is written body first, its size last, with a `free` header after
  // the moov for the rest of the room, so the file stays what it was at every write. 0,
  // kErrorNoRoom (nothing written), kErrorStopped or the first error. moovSize() then gives
  // the moov's size.
  uint32_t WriteInPlace(IByteSource& source, IByteSink& file, uint64_t at, uint64_t room,
                        const std::atomic<bool>* stop = nullptr);
  uint64_t moovSize() const { return headerSize_; }
  // True when the file needs 64-bit offsets; valid after Write.
  bool large() const { return large_; }

 private:
  // What one track's tables hold, counted by the first walk.
  struct SCounts {
    uint32_t samples = 0;
    uint32_t durationRuns = 0;
    uint32_t compositionRuns = 0;
    uint32_t syncSamples = 0;
    uint32_t chunks = 0;
    uint32_t chunkRuns = 0;  // stsc entries: where the samples per chunk change
    bool anyComposition = false;
    bool negativeComposition = false;
    void AddCompositionRun(uint32_t value) {
      ++compositionRuns;
      anyComposition = anyComposition || value != 0;
    }
  };
  // Calls visit for every run of a track of the movie (with the track's index) in file
  // order, and sample for each of its samples when given; 0 or the first error (a visit's
  // error ends the walk).
  using RunVisitor = std::function<uint32_t(size_t track, const SFragmentRun& run)>;
  using SampleVisitor = std::function<void(size_t track, const SFragmentSample& sample)>;
  uint32_t Walk(IByteSource& source, const RunVisitor& visit, const SampleVisitor& sample) const;
  uint32_t Count(IByteSource& source);
  uint64_t TablesSize(size_t track) const;
  void BuildHeader();
  uint32_t WriteTables(IByteSource& source, size_t track, IByteSink& out, uint64_t dataStart) const;
  uint32_t CopyData(IByteSource& source, IByteSink& out) const;
  uint32_t WriteMoov(IByteSource& source, IByteSink& out, uint64_t dataStart) const;
  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  std::vector<const SMp4Track*> tracks_;
  std::string title_;
  uint64_t duration_;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<SCounts> counts_;
  uint64_t dataBytes_ = 0;
  uint64_t dataEnd_ = 0;         // the end of the last run's bytes in the fragmented file
  bool inPlace_ = false;         // the moov alone, its chunks where they are (WriteInPlace)
  std::vector<uint8_t> header_;  // ftyp (but in place) and moov, with a gap for each track's tables
  std::vector<CBoxWriter::SGap> gaps_;
  uint64_t headerSize_ = 0;  // the gaps included
  bool large_ = false;
};

}  // namespace zarn
