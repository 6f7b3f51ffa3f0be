// libFuzzer target: the MP4 read-back over any file. Input: the file. Checked beyond the
// sanitizers: every message is of a kind a stream has and no larger than an FLV tag, the
// metadata comes first if at all, and the whole fragments end within the file.
#include "memory_source.h"
#include "mp4/mp4_read_back.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  zarn::CMemorySource source(file);
  zarn::CMp4ReadBack reader(source);
  uint32_t error = 0;
  if (reader.Open(error) != zarn::EReadBack::kFragments) return 0;
  zarn::SReadBackTag tag;
  for (size_t count = 0; reader.Next(tag); ++count) {
    if (tag.type != 8 && tag.type != 9 && tag.type != 18) std::abort();
    if (tag.type == 18 && count != 0) std::abort();
    if (tag.data.size() > zarn::CMp4ReadBack::kMaxTagBytes) std::abort();
  }
  if (reader.wholeEnd() > size) std::abort();
  return 0;
}
