#include "mp4/fast_start.h"

#include "base/byte_order.h"
#include "mp4/movie_boxes.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zarn {
namespace {

constexpr uint64_t kLargeFile = 0xFFFFFFFFull;
constexpr size_t kNoTrack = ~size_t{0};
constexpr size_t kTableBufferSize = 64 << 10;
constexpr size_t kBoxHeader = 8;

// Writes appended to a sink land in place at a moving offset of a file already written.
class CPatchSink : public IByteSink {
 public:
  CPatchSink(IByteSink& file, uint64_t at) : file_(file), at_(at) {}
  uint32_t Write(const void* data, size_t size) override {
    const uint32_t error = file_.Patch(at_, data, size);
    at_ += size;
    return error;
  }
  uint32_t Patch(uint64_t offset, const void* data, size_t size) override { return file_.Patch(offset, data, size); }
  uint32_t Truncate(uint64_t) override { return kInvalidParameter; }
  uint64_t size() const override { return at_; }
  uint64_t durableSize() const override { return 0; }
  uint32_t Recover(uint64_t) override { return kInvalidParameter; }

 private:
  static constexpr uint32_t kInvalidParameter = 87;
  IByteSink& file_;
  uint64_t at_;
};

void PutBoxHeader(uint8_t (&header)[kBoxHeader], uint64_t size, const char* type) {
  PutU32BE(header, static_cast<uint32_t>(size));
  std::copy_n(type, 4, header + 4);
}

// A sample table's entries on their way to the output, a buffer at a time.
class CTableOut {
 public:
  explicit CTableOut(IByteSink& out) : out_(out) {}

  // A full box's header with its entry count (or, for stsz, its default size 0 first).
  void Header(const char* type, uint8_t version, uint64_t size) {
    U32(static_cast<uint32_t>(size));
    Bytes(type, 4);
    U32(uint32_t{version} << 24);
  }
  void U32(uint32_t value) {
    uint8_t bytes[4];
    PutU32BE(bytes, value);
    Bytes(bytes, 4);
  }
  void U64(uint64_t value) {
    U32(static_cast<uint32_t>(value >> 32));
    U32(static_cast<uint32_t>(value));
  }
  uint32_t Flush() {
    if (error_ == 0 && !buffer_.empty()) error_ = out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_;
  }

 private:
  void Bytes(const void* data, size_t size) {
    if (buffer_.size() + size > kTableBufferSize) Flush();
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }

  IByteSink& out_;
  std::vector<uint8_t> buffer_;
  uint32_t error_ = 0;
};

// Run-length coding of a table of (count, value) entries: each entry is handed to emit once
// its value stops repeating.
class CRuns {
 public:
  template <typename Emit>
  void Add(uint32_t value, Emit&& emit) {
    if (count_ > 0 && value == value_) {
      ++count_;
      return;
    }
    End(emit);
    value_ = value;
    count_ = 1;
  }
  template <typename Emit>
  void End(Emit&& emit) {
    if (count_ > 0) emit(count_, value_);
    count_ = 0;
  }

 private:
  uint32_t count_ = 0;
  uint32_t value_ = 0;
};

// A sample's duration is the distance to its track's next one; the last lasts to the track's
// end. Each duration is handed to emit once the next sample is known.
class CDurations {
 public:
  explicit CDurations(uint64_t endTime) : endTime_(static_cast<int64_t>(endTime)) {}
  template <typename Emit>
  void Add(int64_t decodeTime, Emit&& emit) {
    if (has_) emit(static_cast<uint32_t>(std::max<int64_t>(decodeTime - last_, 0)));
    last_ = decodeTime;
    has_ = true;
  }
  template <typename Emit>
  void End(Emit&& emit) {
    if (has_) emit(static_cast<uint32_t>(std::max<int64_t>(endTime_ - last_, 0)));
    has_ = false;
  }

 private:
  int64_t endTime_;
  int64_t last_ = 0;
  bool has_ = false;
};

}  // namespace

CFastStart::CFastStart(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration)
    : tracks_(std::move(tracks)), title_(std::move(title)), duration_(duration) {}

uint32_t CFastStart::Walk(IByteSource& source, const RunVisitor& visit, const SampleVisitor& sample) const {
  CFragmentReader reader(source);
  SFragmentRun run;
  while (reader.NextRun(run)) {
    if (stopped()) return kErrorStopped;
    size_t t = kNoTrack;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (tracks_[i]->id == run.trackId) t = i;
    }
    // A run of no track of the movie, or of no sample, has nothing to give.
    if (t == kNoTrack || run.samples == 0) continue;
    if (visit) {
      if (uint32_t error = visit(t, run)) return error;
    }
    if (sample) {
      SFragmentSample one;
      while (reader.NextSample(one)) sample(t, one);
    }
  }
  return reader.error();
}

uint32_t CFastStart::Count(IByteSource& source) {
  counts_.assign(tracks_.size(), SCounts());
  dataBytes_ = 0;
  dataEnd_ = 0;
  std::vector<CDurations> durations;
  std::vector<CRuns> durationRuns(tracks_.size());
  std::vector<CRuns> compositionRuns(tracks_.size());
  std::vector<CRuns> chunkRuns(tracks_.size());
  for (const SMp4Track* track : tracks_) durations.emplace_back(track->endTime);
  const uint32_t error = Walk(
      source,
      [&](size_t t, const SFragmentRun& run) {
        ++counts_[t].chunks;
        dataBytes_ += run.bytes;
        dataEnd_ = std::max(dataEnd_, run.dataOffset + run.bytes);
        chunkRuns[t].Add(run.samples, [&](uint32_t, uint32_t) { ++counts_[t].chunkRuns; });
        return 0u;
      },
      [&](size_t t, const SFragmentSample& sample) {
        SCounts& counts = counts_[t];
        ++counts.samples;
        counts.syncSamples += sample.sync ? 1 : 0;
        counts.negativeComposition = counts.negativeComposition || sample.composition < 0;
        durations[t].Add(sample.decodeTime, [&](uint32_t duration) {
          durationRuns[t].Add(duration, [&](uint32_t, uint32_t) { ++counts.durationRuns; });
        });
        compositionRuns[t].Add(static_cast<uint32_t>(sample.composition),
                               [&](uint32_t, uint32_t value) { counts.AddCompositionRun(value); });
      });
  if (error != 0) return error;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    SCounts& counts = counts_[t];
    durations[t].End(
        [&](uint32_t duration) { durationRuns[t].Add(duration, [&](uint32_t, uint32_t) { ++counts.durationRuns; }); });
    durationRuns[t].End([&](uint32_t, uint32_t) { ++counts.durationRuns; });
    compositionRuns[t].End([&](uint32_t, uint32_t value) { counts.AddCompositionRun(value); });
    chunkRuns[t].End([&](uint32_t, uint32_t) { ++counts.chunkRuns; });
  }
  return 0;
}

uint64_t CFastStart::TablesSize(size_t t) const {
  const SCounts& counts = counts_[t];
  uint64_t size = 16 + 8ull * counts.durationRuns;                                   // stts
  if (counts.anyComposition) size += 16 + 8ull * counts.compositionRuns;             // ctts
  if (counts.syncSamples != counts.samples) size += 16 + 4ull * counts.syncSamples;  // stss
  size += 16 + 12ull * counts.chunkRuns;                                             // stsc
  size += 20 + 4ull * counts.samples;                                                // stsz
  size += 16 + (large_ ? 8ull : 4ull) * counts.chunks;                               // stco or co64
  return size;
}

void CFastStart::BuildHeader() {
  header_.clear();
  CBoxWriter box(header_);
  if (!inPlace_) WriteFileType(box);
  box.Open("moov");
  WriteMovieHeader(box, duration_, static_cast<uint32_t>(tracks_.size() + 1));
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const SMp4Track& track = *tracks_[t];
    WriteTrack(box, track, track.firstDecode, true, [this, t](CBoxWriter& tables) { tables.Gap(TablesSize(t)); });
  }
  WriteTitle(box, title_);
  box.Close();
  gaps_ = box.gaps();
  headerSize_ = header_.size();
  for (const CBoxWriter::SGap& gap : gaps_) headerSize_ += gap.size;
}

uint32_t CFastStart::WriteTables(IByteSource& source, size_t t, IByteSink& sink, uint64_t dataStart) const {
  const SCounts& counts = counts_[t];
  const SMp4Track& track = *tracks_[t];
  CTableOut out(sink);
  // Each table is one walk; what it wrote must be what the count found, or the file changed.
  uint32_t entries = 0;
  auto entry = [&](uint32_t count, uint32_t value) {
    out.U32(count);
    out.U32(value);
    ++entries;
  };
  auto samplesOf = [&](const SampleVisitor& visit) {
    return Walk(source, nullptr, [&](size_t of, const SFragmentSample& sample) {
      if (of == t) visit(of, sample);
    });
  };
  auto runsOf = [&](const RunVisitor& visit) { return Walk(source, visit, nullptr); };
  auto check = [&](uint32_t error, uint32_t expected) {
    if (error != 0) return error;
    return entries == expected ? out.Flush() : CFragmentReader::kErrorInvalidData;
  };

  out.Header("stts", 0, 16 + 8ull * counts.durationRuns);
  out.U32(counts.durationRuns);
  CDurations durations(track.endTime);
  CRuns runs;
  uint32_t error = samplesOf([&](size_t, const SFragmentSample& sample) {
    durations.Add(sample.decodeTime, [&](uint32_t duration) { runs.Add(duration, entry); });
  });
  durations.End([&](uint32_t duration) { runs.Add(duration, entry); });
  runs.End(entry);
  if (uint32_t failed = check(error, counts.durationRuns)) return failed;

  if (counts.anyComposition) {
    entries = 0;
    out.Header("ctts", counts.negativeComposition ? 1 : 0, 16 + 8ull * counts.compositionRuns);
    out.U32(counts.compositionRuns);
    CRuns compositions;
    error = samplesOf([&](size_t, const SFragmentSample& sample) {
      compositions.Add(static_cast<uint32_t>(sample.composition), entry);
    });
    compositions.End(entry);
    if (uint32_t failed = check(error, counts.compositionRuns)) return failed;
  }

  if (counts.syncSamples != counts.samples) {
    entries = 0;
    out.Header("stss", 0, 16 + 4ull * counts.syncSamples);
    out.U32(counts.syncSamples);
    uint32_t number = 0;
    error = samplesOf([&](size_t, const SFragmentSample& sample) {
      ++number;
      if (!sample.sync) return;
      out.U32(number);
      ++entries;
    });
    if (uint32_t failed = check(error, counts.syncSamples)) return failed;
  }

  // stsc: (first chunk, samples per chunk, description) wherever the count changes.
  entries = 0;
  out.Header("stsc", 0, 16 + 12ull * counts.chunkRuns);
  out.U32(counts.chunkRuns);
  uint32_t chunk = 0;
  uint32_t perChunk = 0;
  error = runsOf([&](size_t of, const SFragmentRun& run) {
    if (of != t) return 0u;
    ++chunk;
    if (chunk == 1 || run.samples != perChunk) {
      out.U32(chunk);
      out.U32(run.samples);
      out.U32(1);
      ++entries;
    }
    perChunk = run.samples;
    return 0u;
  });
  if (uint32_t failed = check(error, counts.chunkRuns)) return failed;

  entries = 0;
  out.Header("stsz", 0, 20 + 4ull * counts.samples);
  out.U32(0);  // no default size: one per sample
  out.U32(counts.samples);
  error = samplesOf([&](size_t, const SFragmentSample& sample) {
    out.U32(sample.size);
    ++entries;
  });
  if (uint32_t failed = check(error, counts.samples)) return failed;

  // The chunks land in the order of the fragmented file, every track's one after another.
  entries = 0;
  out.Header(large_ ? "co64" : "stco", 0, 16 + (large_ ? 8ull : 4ull) * counts.chunks);
  out.U32(counts.chunks);
  uint64_t at = dataStart;
  error = runsOf([&](size_t of, const SFragmentRun& run) {
    if (of == t) {
      const uint64_t offset = inPlace_ ? run.dataOffset : at;
      if (large_) {
        out.U64(offset);
      } else {
        out.U32(static_cast<uint32_t>(offset));
      }
      ++entries;
    }
    at += run.bytes;
    return 0u;
  });
  return check(error, counts.chunks);
}

uint32_t CFastStart::CopyData(IByteSource& source, IByteSink& out) const {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBufferSize]);
  return Walk(
      source,
      [&](size_t, const SFragmentRun& run) {
        for (uint64_t done = 0; done < run.bytes;) {
          if (stopped()) return kErrorStopped;
          const size_t step = static_cast<size_t>(std::min<uint64_t>(run.bytes - done, kCopyBufferSize));
          if (uint32_t error = source.Read(run.dataOffset + done, buffer.get(), step)) return error;
          if (uint32_t error = out.Write(buffer.get(), step)) return error;
          done += step;
        }
        return 0u;
      },
      nullptr);
}

uint32_t CFastStart::WriteMoov(IByteSource& source, IByteSink& out, uint64_t dataStart) const {
  size_t written = 0;
  for (size_t t = 0; t < gaps_.size(); ++t) {
    if (uint32_t error = out.Write(header_.data() + written, gaps_[t].at - written)) return error;
    written = gaps_[t].at;
    if (uint32_t error = WriteTables(source, t, out, dataStart)) return error;
  }
  return out.Write(header_.data() + written, header_.size() - written);
}

uint32_t CFastStart::Write(IByteSource& source, IByteSink& out, const std::atomic<bool>* stop) {
  stop_ = stop;
  inPlace_ = false;
  if (uint32_t error = Count(source)) return error;
  // The moov's size depends on the chunk offsets' width only: build it once to learn
  // whether the file passes 4 GB, and again with 64-bit offsets when it does.
  large_ = false;
  BuildHeader();
  large_ = headerSize_ + 8 + dataBytes_ > kLargeFile;
  if (large_) BuildHeader();
  const size_t mdatHeader = large_ ? 16 : 8;
  const uint64_t dataStart = headerSize_ + mdatHeader;
  if (uint32_t error = WriteMoov(source, out, dataStart)) return error;
  uint8_t mdat[16];
  if (large_) {
    PutU32BE(mdat, 1);
    std::copy_n("mdat", 4, mdat + 4);
    const uint64_t size = 16 + dataBytes_;
    PutU32BE(mdat + 8, static_cast<uint32_t>(size >> 32));
    PutU32BE(mdat + 12, static_cast<uint32_t>(size));
  } else {
    PutU32BE(mdat, static_cast<uint32_t>(8 + dataBytes_));
    std::copy_n("mdat", 4, mdat + 4);
  }
  if (uint32_t error = out.Write(mdat, mdatHeader)) return error;
  return CopyData(source, out);
}

uint32_t CFastStart::WriteInPlace(IByteSource& source, IByteSink& file, uint64_t at, uint64_t room,
                                  const std::atomic<bool>* stop) {
  stop_ = stop;
  inPlace_ = true;
  if (uint32_t error = Count(source)) return error;
  large_ = dataEnd_ > kLargeFile;
  BuildHeader();
  // What is left of the room must hold a box header of its own, or be nothing.
  const bool fits = headerSize_ == room || (headerSize_ < room && room - headerSize_ >= kBoxHeader);
  if (!fits || header_.size() < kBoxHeader) return kErrorNoRoom;
  if (stopped()) return kErrorStopped;
  // The moov's own header comes last: until then the room is one `free` box as it was.
  CPatchSink body(file, at + kBoxHeader);
  header_.erase(header_.begin(), header_.begin() + kBoxHeader);
  for (CBoxWriter::SGap& gap : gaps_) gap.at -= kBoxHeader;
  if (uint32_t error = WriteMoov(source, body, 0)) return error;
  uint8_t header[kBoxHeader];
  if (headerSize_ < room) {
    PutBoxHeader(header, room - headerSize_, "free");
    if (uint32_t error = file.Patch(at + headerSize_, header, sizeof header)) return error;
  }
  PutBoxHeader(header, headerSize_, "free");
  return file.Patch(at, header, 4);
}

}  // namespace zarn
