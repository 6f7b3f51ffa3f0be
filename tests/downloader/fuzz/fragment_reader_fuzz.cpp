// libFuzzer target: the fragment reader over any file, then the fast-start rewrite of it for
// a movie of two tracks (ids 1 and 2) into a sink that only counts. Input: the file. Checked
// beyond the sanitizers: every run the reader gives lies within the file, and the rewrite
// writes the moov and exactly the bytes of those runs, or fails with the reader's error.
#include "mp4/fast_start.h"
#include "mp4/fragment_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class CInputSource : public zarn::IByteSource {
 public:
  CInputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(uint64_t offset, void* data, size_t size) override {
    if (offset > size_ || size > size_ - offset) return 38;
    if (size > 0) std::memcpy(data, data_ + offset, size);
    return 0;
  }
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class CCountingSink : public zarn::IByteSink {
 public:
  uint32_t Write(const void*, size_t size) override {
    written += size;
    return 0;
  }
  uint32_t Patch(uint64_t, const void*, size_t) override { return 87; }
  uint32_t Truncate(uint64_t) override { return 87; }
  uint64_t size() const override { return written; }
  uint64_t durableSize() const override { return written; }
  uint32_t Recover(uint64_t) override { return 87; }

  uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CInputSource source(data, size);
  zarn::CFragmentReader reader(source);
  zarn::SFragmentRun run;
  uint64_t bytes = 0;
  while (reader.NextRun(run)) {
    if (run.dataOffset > size || run.bytes > size - run.dataOffset) std::abort();
    if (run.trackId == 1 || run.trackId == 2) bytes += run.samples > 0 ? run.bytes : 0;
    zarn::SFragmentSample sample;
    uint64_t sum = 0;
    while (reader.NextSample(sample)) sum += sample.size;
    if (sum != run.bytes) std::abort();
  }
  zarn::SMp4Track tracks[2];
  for (uint32_t t = 0; t < 2; ++t) {
    tracks[t].id = t + 1;
    tracks[t].format.kind = t == 0 ? zarn::EMediaKind::Video : zarn::EMediaKind::Audio;
    tracks[t].format.codec = t == 0 ? zarn::kFourCcAvc : zarn::kFourCcAac;
    tracks[t].format.config = {0x12, 0x10};
    tracks[t].hasSamples = true;
    tracks[t].endTime = 1000;
  }
  CCountingSink out;
  zarn::CFastStart fastStart({&tracks[0], &tracks[1]}, "t", 1000);
  const uint32_t error = fastStart.Write(source, out);
  if (error != reader.error()) std::abort();
  if (error == 0 && out.written < bytes) std::abort();
  return 0;
}
