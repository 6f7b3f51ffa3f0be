// A small MP4 reader for the tests and the fuzz target: walks the boxes of a file as
// written by CMp4Writer or CFastStart and gives back every sample with its track, decode
// time, composition offset, sync flag and bytes. Every size is checked; a malformed file
// gives false.
#pragma once

#include "base/byte_order.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn {
namespace test {

// Positions are byte offsets into the whole file, with end one past the last byte. A box at 100 of
// size 24 has its body at 108, or at 116 with a 64-bit size, and ends at 124.
struct SBox {
  std::string type;
  size_t start = 0;  // of the box
  size_t body = 0;   // of its body (after size, type and a 64-bit size)
  size_t end = 0;
};

// Times are in the units stored in the file and are not converted. The composition offset is added
// to the decode time to get the presentation time.
struct SSample {
  uint32_t track = 0;
  int64_t decodeTime = 0;
  int32_t composition = 0;
  bool sync = false;
  std::vector<uint8_t> data;
};

// The cast comes before the shift, because shifting a 32-bit value by 32 is undefined. Callers
// must have checked that 8 bytes are there.
inline uint64_t GetU64BE(const uint8_t* p) { return (uint64_t(GetU32BE(p)) << 32) | GetU32BE(p + 4); }

// The boxes between from and to; false when one does not fit.
inline bool Boxes(const std::vector<uint8_t>& file, size_t from, size_t to, std::vector<SBox>& boxes) {
  // Earlier contents are dropped, but after a failure the boxes found before the bad one remain,
  // so the list counts only when the result is true.
  boxes.clear();
  while (from < to) {
    if (to - from < 8) return false;
    SBox box;
    box.start = from;
    uint64_t size = GetU32BE(&file[from]);
    box.type.assign(reinterpret_cast<const char*>(&file[from + 4]), 4);
    box.body = from + 8;
    // Size 1 announces that the real size follows the type as 64 bits, which makes the header 16
    // bytes.
    if (size == 1) {
      if (to - from < 16) return false;
      size = GetU64BE(&file[from + 8]);
      box.body = from + 16;
    }
    // A size must at least cover its own header. That also refuses 0 and guarantees that the loop
    // moves forward. Comparing with to - from avoids an addition that could wrap.
    if (size < box.body - from || size > to - from) return false;
    box.end = from + static_cast<size_t>(size);
    boxes.push_back(box);
    from = box.end;
  }
  return true;
}

// The first child of the given type inside box (skipping skip bytes of its body), or false.
inline bool Child(const std::vector<uint8_t>& file, const SBox& box, const char* type, SBox& child, size_t skip = 0) {
  std::vector<SBox> boxes;
  // All siblings are parsed before the search, so a malformed box after the wanted one also gives
  // false. child is left unchanged on failure.
  if (box.end - box.body < skip || !Boxes(file, box.body + skip, box.end, boxes)) return false;
  for (const SBox& candidate : boxes) {
    if (candidate.type == type) {
      child = candidate;
      return true;
    }
  }
  return false;
}

// Follows a path of box types from the top level ("moov/trak").
inline bool Path(const std::vector<uint8_t>& file, const std::vector<const char*>& path, SBox& found) {
  // The whole file acts as a box without a header, so top-level boxes are found as its children;
  // an empty path returns it.
  SBox whole;
  whole.body = 0;
  whole.end = file.size();
  found = whole;
  for (const char* type : path) {
    // found is both parent and result. This works because Child assigns it last, after it has
    // finished with the parent.
    if (!Child(file, found, type, found)) return false;
  }
  return true;
}

// A full box's body after version and flags, with enough bytes checked.
inline bool FullBody(const SBox& box, size_t need) { return box.end - box.body >= 4 + need; }

// Samples of a fragmented file, in file order.
inline bool ReadFragmented(const std::vector<uint8_t>& file, std::vector<SSample>& samples) {
  std::vector<SBox> top;
  if (!Boxes(file, 0, file.size(), top)) return false;
  for (const SBox& moof : top) {
    if (moof.type != "moof") continue;
    std::vector<SBox> trafs;
    if (!Boxes(file, moof.body, moof.end, trafs)) return false;
    for (const SBox& traf : trafs) {
      if (traf.type != "traf") continue;
      SBox tfhd, tfdt, trun;
      if (!Child(file, traf, "tfhd", tfhd) || !Child(file, traf, "tfdt", tfdt) || !Child(file, traf, "trun", trun)) {
        return false;
      }
      // These checks cover the fixed fields read below and keep the subtraction of 12 from
      // wrapping.
      if (!FullBody(tfhd, 4) || !FullBody(tfdt, 8) || !FullBody(trun, 8)) return false;
      const uint32_t track = GetU32BE(&file[tfhd.body + 4]);
      // The decode time is read as 64 bits, the version 1 layout of tfdt.
      int64_t time = static_cast<int64_t>(GetU64BE(&file[tfdt.body + 4]));
      const uint32_t count = GetU32BE(&file[trun.body + 4]);
      const uint32_t dataOffset = GetU32BE(&file[trun.body + 8]);
      // An entry is four 32-bit words: duration, size, flags, composition offset. After 12 bytes
      // of fixed fields, a 44-byte body holds (44 - 12) / 16 = 2 entries. Dividing the room avoids
      // the overflow that multiplying a large count could cause.
      if ((trun.end - trun.body - 12) / 16 < count) return false;
      // The data offset counts from the first byte of the moof, size field included: a moof at
      // 1000 with offset 120 puts the first sample at 1120.
      uint64_t at = moof.start + uint64_t{dataOffset};
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &file[trun.body + 12 + i * 16];
        const uint32_t size = GetU32BE(entry + 4);
        if (at > file.size() || size > file.size() - at) return false;
        SSample sample;
        sample.track = track;
        sample.decodeTime = time;
        sample.composition = static_cast<int32_t>(GetU32BE(entry + 12));
        // Bit 0x00010000 marks a sample that is not a sync sample, hence the inverted test.
        sample.sync = (GetU32BE(entry + 8) & 0x00010000) == 0;
        sample.data.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
        samples.push_back(sample);
        // The duration is added after the sample is stored, so each sample keeps its start time
        // and the next begins where it ends.
        time += GetU32BE(entry);
        at += size;
      }
    }
  }
  return true;
}

// Samples of a file whose moov holds the sample tables, track by track.
inline bool ReadSampleTables(const std::vector<uint8_t>& file, std::vector<SSample>& samples) {
  SBox moov;
  if (!Path(file, {"moov"}, moov)) return false;
  std::vector<SBox> traks;
  if (!Boxes(file, moov.body, moov.end, traks)) return false;
  for (const SBox& trak : traks) {
    if (trak.type != "trak") continue;
    SBox tkhd, mdia, minf, stbl, stts, stsc, stsz, stco, ctts, stss;
    if (!Child(file, trak, "tkhd", tkhd) || !FullBody(tkhd, 20) || !Child(file, trak, "mdia", mdia) ||
        !Child(file, mdia, "minf", minf) || !Child(file, minf, "stbl", stbl)) {
      return false;
    }
    // The track id follows version and flags (4 bytes) and two 64-bit times (16), as in version 1
    // of tkhd.
    const uint32_t track = GetU32BE(&file[tkhd.body + 4 + 16]);
    // From here stco stands for whichever offset table exists; large records whether its entries
    // are 8 or 4 bytes wide.
    const bool large = Child(file, stbl, "co64", stco);
    if (!Child(file, stbl, "stts", stts) || !Child(file, stbl, "stsc", stsc) || !Child(file, stbl, "stsz", stsz) ||
        (!large && !Child(file, stbl, "stco", stco))) {
      return false;
    }
    const bool hasCtts = Child(file, stbl, "ctts", ctts);
    const bool hasStss = Child(file, stbl, "stss", stss);
    if (!FullBody(stsz, 8) || !FullBody(stsc, 4) || !FullBody(stco, 4) || (hasCtts && !FullBody(ctts, 4)) ||
        (hasStss && !FullBody(stss, 4))) {
      return false;
    }
    const uint32_t count = GetU32BE(&file[stsz.body + 8]);
    // The count must fit the size table before it sets the length of the vector, so a false number
    // cannot ask for huge memory.
    if ((stsz.end - stsz.body - 12) / 4 < count) return false;
    std::vector<SSample> track_samples(count);
    // Times.
    if (!FullBody(stts, 4)) return false;
    int64_t time = 0;
    size_t index = 0;
    // Times are stored as runs of a count and a step: a run of 3 with step 40 gives 0, 40 and 80,
    // and the next run starts at 120. Each entry is checked against the box end before use, so a
    // too large n ends in false.
    for (uint32_t e = 0, n = GetU32BE(&file[stts.body + 4]); e < n; ++e) {
      if (stts.body + 8 + e * 8 + 8 > stts.end) return false;
      for (uint32_t k = 0; k < GetU32BE(&file[stts.body + 8 + e * 8]); ++k, ++index) {
        if (index >= count) return false;
        track_samples[index].decodeTime = time;
        time += GetU32BE(&file[stts.body + 12 + e * 8]);
      }
    }
    if (hasCtts) {
      // Composition offsets use the same run form, but each value applies directly and does not
      // add up. Without ctts they stay 0.
      index = 0;
      for (uint32_t e = 0, n = GetU32BE(&file[ctts.body + 4]); e < n; ++e) {
        if (ctts.body + 8 + e * 8 + 8 > ctts.end) return false;
        for (uint32_t k = 0; k < GetU32BE(&file[ctts.body + 8 + e * 8]); ++k, ++index) {
          if (index >= count) return false;
          track_samples[index].composition = static_cast<int32_t>(GetU32BE(&file[ctts.body + 12 + e * 8]));
        }
      }
    }
    // A missing stss means that every sample is a sync sample; when it exists, only those it lists
    // are.
    for (SSample& sample : track_samples) sample.sync = !hasStss;
    if (hasStss) {
      for (uint32_t e = 0, n = GetU32BE(&file[stss.body + 4]); e < n; ++e) {
        if (stss.body + 8 + e * 4 + 4 > stss.end) return false;
        const uint32_t number = GetU32BE(&file[stss.body + 8 + e * 4]);
        // Sample numbers start at 1, so 0 would index before the vector.
        if (number == 0 || number > count) return false;
        track_samples[number - 1].sync = true;
      }
    }
    // Bytes: chunks of stsc's sizes at stco's offsets.
    const uint32_t chunks = GetU32BE(&file[stco.body + 4]);
    const uint32_t entries = GetU32BE(&file[stsc.body + 4]);
    if ((stco.end - stco.body - 8) / (large ? 8 : 4) < chunks || (stsc.end - stsc.body - 8) / 12 < entries) {
      return false;
    }
    index = 0;
    // An stsc entry holds from its first chunk, counted from 1, until the next entry takes over.
    // With entries (1, 3) and (4, 2) and four chunks, chunks 1 to 3 hold three samples each and
    // chunk 4 holds two, 11 in all. As c starts at 0, the comparison uses c + 1.
    for (uint32_t c = 0, e = 0; c < chunks; ++c) {
      while (e + 1 < entries && GetU32BE(&file[stsc.body + 8 + (e + 1) * 12]) <= c + 1) ++e;
      // Must come before the read of perChunk, which needs an entry to exist.
      if (entries == 0) return false;
      const uint32_t perChunk = GetU32BE(&file[stsc.body + 8 + e * 12 + 4]);
      uint64_t at = large ? GetU64BE(&file[stco.body + 8 + c * 8]) : GetU32BE(&file[stco.body + 8 + c * 4]);
      // index runs on across chunks, while the byte position starts anew from each chunk's offset.
      for (uint32_t k = 0; k < perChunk; ++k, ++index) {
        if (index >= count) return false;
        const uint32_t size = GetU32BE(&file[stsz.body + 12 + index * 4]);
        if (at > file.size() || size > file.size() - at) return false;
        track_samples[index].track = track;
        track_samples[index].data.assign(file.begin() + static_cast<long>(at),
                                         file.begin() + static_cast<long>(at + size));
        at += size;
      }
    }
    // The chunks must account for exactly the samples in stsz; otherwise some would be returned
    // without track and bytes.
    if (index != count) return false;
    // Tracks are appended and the caller's vector is not cleared. If a later track fails, earlier
    // ones are already in it, so the contents count only when the result is true.
    samples.insert(samples.end(), track_samples.begin(), track_samples.end());
  }
  return true;
}

}  // namespace test
}  // namespace zarn
