// The boxes that a fragmented and a fast-start file share: ftyp, mvhd, a whole trak up to
// its sample tables, and the title in udta. See mp4_writer.h and fast_start.h for where
// each lands; durations are in milliseconds (timescale 1000) and always 64-bit, so that
// Finish can set them in place.
#pragma once

#include "mp4/box_writer.h"
#include "mp4/mp4_track.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zarn {

constexpr uint32_t kMp4Timescale = 1000;  // milliseconds, as the stream's timestamps

// Where a trak's duration fields are in the buffer (0: the box has none).
struct STrakFields {
  size_t tkhdDuration = 0;
  size_t mdhdDuration = 0;
  size_t editDuration = 0;
};

void WriteFileType(CBoxWriter& box);
// mvhd; returns the offset of its duration.
size_t WriteMovieHeader(CBoxWriter& box, uint64_t duration, uint32_t nextTrackId);
// A trak whose stbl holds stsd and then whatever sampleTables writes. Media time 0 of the
// track is the decode time mediaOrigin (fragments give absolute decode times, sample tables
// start at 0); durations are written when known, else 0.
STrakFields WriteTrack(CBoxWriter& box, const SMp4Track& track, int64_t mediaOrigin, bool durationsKnown,
                       const std::function<void(CBoxWriter&)>& sampleTables);
// The durations of a track as tkhd and mdhd and its edit list give them.
uint64_t PresentationDuration(const SMp4Track& track);
uint64_t EditDuration(const SMp4Track& track);
// udta with the title as iTunes-style metadata (©nam), which players and ffprobe show.
void WriteTitle(CBoxWriter& box, const std::string& title);

}  // namespace zarn
