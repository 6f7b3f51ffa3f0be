// Format 2's finish without a second copy of the media: the moov goes into the room that the
// download left for it before the fragments, and the fragments' boxes are stepped over.
//
//   during the download:  ftyp | moov (mvex) | free (the room) | moof mdat ... | mfra
//   1. the new moov into the room's body, typed `free`, a `free` header after it for the
//      rest; its size last (CFastStart::WriteInPlace). Still the same fragmented file.
//   2. mfra, then every moof from the last to the first, renamed `free` (4 bytes each): a
//      fragmented file whose first fragments play, the rest being orphan mdats.
//   3. one write from the old moov's type to the new one's: `free` over the old, `moov`
//      over the new: the finished file, ftyp | free | moov | free | (free mdat)* | free.
//
// Players take the first moov and skip a second one, and a moov without mvex must not be
// followed by moofs; so the moofs go before the switch, and the switch is a single write.
// A kill during step 2 leaves a fragmented file that plays up to the first renamed fragment.
// A file without a room (no announced duration: live), or whose moov outgrew it, is left as
// it was: the caller copies it as before (fast_start.h).
// Memory: the moov as CFastStart builds it and one offset per fragment, at most
// kMaxFragments of them. Download thread only.
#pragma once

#include "media/byte_sink.h"
#include "mp4/byte_source.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_track.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

class CFastStartInPlace {
 public:
  static constexpr uint32_t kErrorNoRoom = CFastStart::kErrorNoRoom;
  // No room past this: a duration announced that long is better copied than reserved.
  static constexpr uint64_t kMaxRoom = 128ull << 20;
  // The renames keep one offset per fragment: a file of more fragments (all-intra video of
  // many hours) is copied instead, which needs no such list (8 MB at most).
  static constexpr size_t kMaxFragments = size_t{1} << 20;

  // The room to leave after a moov of moovBytes for a recording of durationSeconds whose
  // tracks bring samplesPerSecond and runsPerSecond (one run per track per fragment); 0 for
  // no room (no duration, or more than kMaxRoom).
  static uint64_t RoomFor(double durationSeconds, uint64_t moovBytes, double samplesPerSecond, double runsPerSecond);

  CFastStartInPlace(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration);

  // Finishes the fragmented file read from source and written through file (the same file).
  // 0; kErrorNoRoom (the file is as it was); kErrorStopped when stop was raised before the
  // renames (the file is the fragmented one); or the first error (a fragmented file too).
  uint32_t Finish(IByteSource& source, IByteSink& file, const std::atomic<bool>* stop = nullptr);

 private:
  struct SLayout {
    uint64_t moovAt = 0;
    uint64_t roomAt = 0;
    uint64_t roomSize = 0;
    std::vector<uint64_t> renamed;  // moof and mfra boxes, in file order
  };
  // The boxes of the file as the download leaves them; false when it has no room after its moov.
  bool ReadLayout(IByteSource& source, SLayout& layout, uint32_t& error) const;

  std::vector<const SMp4Track*> tracks_;
  std::string title_;
  uint64_t duration_;
};

}  // namespace zarn
