// libFuzzer target: the fragment reader over any file, then the fast-start rewrite of it for
// a movie of two tracks (ids 1 and 2) into a sink that keeps only the header. Input: the
// file. Checked beyond the sanitizers: every run the reader gives lies within the file and
// its samples add up to its bytes, and the rewrite either fails with the reader's error or
// writes a moov and at least the bytes of the runs of those two tracks.
#include "memory_sink.h"
#include "memory_source.h"
#include "mp4/fast_start.h"
#include "mp4/fragment_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  zarn::CMemorySource source(file);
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
  zarn::CHeadSink out;
  zarn::CFastStart fastStart({&tracks[0], &tracks[1]}, "t", 1000);
  const uint32_t error = fastStart.Write(source, out);
  if (error != reader.error()) std::abort();
  if (error == 0 && out.written < bytes) std::abort();
  return 0;
}
