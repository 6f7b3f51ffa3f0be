/*
 * Lays out and copies an MP4 whose tables come ahead of its media. Write has FindChunks group the
 * samples, builds the header more than once because its own size decides where the media lands,
 * then streams the chunks through one buffer. The order of chunks_ ties the steps together:
 * BuildHeader hands out offsets in that order and the copy loop writes the bytes in it, so the two
 * must walk it alike. large_ has to be settled before the last header, since it sets the width of
 * the offset tables and of the mdat header.
 */
#include "mp4/fast_start.h"

#include "base/byte_order.h"
#include "mp4/movie_boxes.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zarn {
namespace {

// The highest size at which 32-bit offsets and a 32-bit mdat size still fit.
constexpr uint64_t kLargeFile = 0xFFFFFFFFull;

// Adds one value to a run-length table of (count, value) pairs.
void AddRun(std::vector<std::pair<uint32_t, uint32_t>>& runs, uint32_t value) {
  // Only the last run can grow, so the order of samples is kept: 40, 40, 41, 40 becomes (2, 40),
  // (1, 41), (1, 40).
  if (!runs.empty() && runs.back().second == value) {
    ++runs.back().first;
  } else {
    runs.emplace_back(1, value);
  }
}

void WriteRuns(CBoxWriter& box, const char* type, uint8_t version,
               const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  box.OpenFull(type, version, 0);
  box.U32(static_cast<uint32_t>(runs.size()));
  for (const auto& run : runs) {
    box.U32(run.first);
    box.U32(run.second);
  }
  box.Close();
}

}  // namespace

CFastStart::CFastStart(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration)
    : tracks_(std::move(tracks)), title_(std::move(title)), duration_(duration) {}

void CFastStart::FindChunks() {
  chunks_.clear();
  dataBytes_ = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const std::vector<SSampleRecord>& samples = tracks_[t]->samples;
    for (uint32_t i = 0; i < samples.size(); ++i) {
      const SSampleRecord& sample = samples[i];
      // A chunk belongs to one track, so a new track starts a new chunk even where its bytes
      // follow on. Within a track, 200 bytes at 1000 and then 300 at 1200 make one chunk of 500
      // bytes at 1000.
      SChunk* last = chunks_.empty() || chunks_.back().track != t ? nullptr : &chunks_.back();
      if (last != nullptr && last->source + last->bytes == sample.offset) {
        ++last->count;
        last->bytes += sample.size;
      } else {
        chunks_.push_back(SChunk{t, i, 1, sample.offset, sample.size, 0});
      }
      dataBytes_ += sample.size;
    }
  }
  // The chunks were found track after track. Sorting by source brings back the interleaving and
  // lets the copy read forward through the file.
  std::sort(chunks_.begin(), chunks_.end(), [](const SChunk& a, const SChunk& b) { return a.source < b.source; });
}

void CFastStart::WriteSampleTables(CBoxWriter& box, size_t t) const {
  const SMp4Track& track = *tracks_[t];
  const std::vector<SSampleRecord>& samples = track.samples;
  std::vector<std::pair<uint32_t, uint32_t>> durations;
  std::vector<std::pair<uint32_t, uint32_t>> compositions;
  bool anyComposition = false;
  bool negativeComposition = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    // stts holds durations, not times, so each is the distance to the next decode time. The last
    // sample has no next one and runs to the track's end, and a negative distance counts as 0.
    const int64_t end = i + 1 < samples.size() ? samples[i + 1].decodeTime : static_cast<int64_t>(track.endTime);
    AddRun(durations, static_cast<uint32_t>(std::max<int64_t>(end - samples[i].decodeTime, 0)));
    AddRun(compositions, static_cast<uint32_t>(samples[i].composition));
    anyComposition = anyComposition || samples[i].composition != 0;
    negativeComposition = negativeComposition || samples[i].composition < 0;
  }
  WriteRuns(box, "stts", 0, durations);
  // Without ctts every composition offset is 0. Version 1 makes the offsets signed, so the cast to
  // uint32_t keeps a negative one intact.
  if (anyComposition) WriteRuns(box, "ctts", negativeComposition ? 1 : 0, compositions);

  // A missing stss means that every sample is a sync sample, so it is written only when at least
  // one is not. Sample numbers in it start at 1.
  const bool allSync = std::all_of(samples.begin(), samples.end(), [](const SSampleRecord& s) { return s.sync; });
  if (!allSync) {
    uint32_t count = 0;
    for (const SSampleRecord& sample : samples) count += sample.sync ? 1 : 0;
    box.OpenFull("stss", 0, 0);
    box.U32(count);
    for (uint32_t i = 0; i < samples.size(); ++i) {
      if (samples[i].sync) box.U32(i + 1);
    }
    box.Close();
  }

  // stsc: (first chunk, samples per chunk, description) wherever the count changes.
  std::vector<const SChunk*> chunks;
  for (const SChunk& chunk : chunks_) {
    if (chunk.track == t) chunks.push_back(&chunk);
  }
  // chunks_ is in file order, but stsc and stco number a track's chunks in sample order, so this
  // track's are sorted again by first sample.
  std::sort(chunks.begin(), chunks.end(),
            [](const SChunk* a, const SChunk* b) { return a->firstSample < b->firstSample; });
  std::vector<std::pair<uint32_t, uint32_t>> perChunk;  // (first chunk, count)
  for (uint32_t i = 0; i < chunks.size(); ++i) {
    // Chunks of 5, 5 and 3 samples give the entries (1, 5) and (3, 3): the second chunk is covered
    // by the first entry.
    if (perChunk.empty() || perChunk.back().second != chunks[i]->count) perChunk.emplace_back(i + 1, chunks[i]->count);
  }
  box.OpenFull("stsc", 0, 0);
  box.U32(static_cast<uint32_t>(perChunk.size()));
  for (const auto& entry : perChunk) {
    box.U32(entry.first);
    box.U32(entry.second);
    box.U32(1);
  }
  box.Close();

  box.OpenFull("stsz", 0, 0);
  // A common sample size of 0 says that a size for each sample follows.
  box.U32(0);
  box.U32(static_cast<uint32_t>(samples.size()));
  for (const SSampleRecord& sample : samples) box.U32(sample.size);
  box.Close();

  box.OpenFull(large_ ? "co64" : "stco", 0, 0);
  box.U32(static_cast<uint32_t>(chunks.size()));
  for (const SChunk* chunk : chunks) {
    if (large_) {
      box.U64(chunk->offset);
    } else {
      box.U32(static_cast<uint32_t>(chunk->offset));
    }
  }
  box.Close();
}

void CFastStart::BuildHeader(uint64_t dataStart) {
  uint64_t at = dataStart;
  for (SChunk& chunk : chunks_) {
    chunk.offset = at;
    at += chunk.bytes;
  }
  header_.clear();
  CBoxWriter box(header_);
  WriteFileType(box);
  box.Open("moov");
  WriteMovieHeader(box, duration_, static_cast<uint32_t>(tracks_.size() + 1));
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const SMp4Track& track = *tracks_[t];
    // stts starts counting at 0, so the track's first decode time becomes its media origin.
    WriteTrack(box, track, track.firstDecode, true, [this, t](CBoxWriter& tables) { WriteSampleTables(tables, t); });
  }
  WriteTitle(box, title_);
  box.Close();
}

uint32_t CFastStart::Write(IByteSource& source, IByteSink& out) {
  FindChunks();
  // The header's size does not depend on the offsets' values, only on their width: build
  // it once to learn the size, then again with the offsets where the data lands.
  large_ = false;
  // Built with 32-bit offsets first, to see whether the whole file fits them.
  BuildHeader(0);
  large_ = header_.size() + 8 + dataBytes_ > kLargeFile;
  const size_t mdatHeader = large_ ? 16 : 8;
  // Entries of co64 take 8 bytes instead of 4, so the size is measured again once large_ is known.
  // The last build reads that size before it clears header_, and comes out equally long.
  BuildHeader(0);
  BuildHeader(header_.size() + mdatHeader);
  uint8_t mdat[16];
  if (large_) {
    // A size of 1 announces a 64-bit size after the type, and that size counts all 16 header
    // bytes.
    PutU32BE(mdat, 1);
    std::copy_n("mdat", 4, mdat + 4);
    const uint64_t size = 16 + dataBytes_;
    PutU32BE(mdat + 8, static_cast<uint32_t>(size >> 32));
    PutU32BE(mdat + 12, static_cast<uint32_t>(size));
  } else {
    PutU32BE(mdat, static_cast<uint32_t>(8 + dataBytes_));
    std::copy_n("mdat", 4, mdat + 4);
  }
  if (uint32_t error = out.Write(header_.data(), header_.size())) return error;
  if (uint32_t error = out.Write(mdat, mdatHeader)) return error;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBufferSize]);
  for (const SChunk& chunk : chunks_) {
    // A chunk can be larger than the buffer: 2.5 MiB is copied in steps of 1, 1 and 0.5 MiB. The
    // first error ends the rewrite and leaves out partly written.
    for (uint64_t done = 0; done < chunk.bytes;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(chunk.bytes - done, kCopyBufferSize));
      if (uint32_t error = source.Read(chunk.source + done, buffer.get(), step)) return error;
      if (uint32_t error = out.Write(buffer.get(), step)) return error;
      done += step;
    }
  }
  return 0;
}

}  // namespace zarn
