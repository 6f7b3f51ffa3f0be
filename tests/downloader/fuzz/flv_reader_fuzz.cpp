// libFuzzer target: reading back an FLV file, as a resumed download reads the file it
// continues. Checked beyond the sanitizers: every tag lies inside the bytes, its size fits
// what it consumed, and the reading always moves on.
#include "flv/flv_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t consumed = 0;
  if (zarn::CFlvReader::ReadHeader(data, size, consumed) != zarn::EFlvRead::kOk) return 0;
  if (consumed > size || consumed < zarn::CFlvReader::kHeaderBytes) std::abort();
  for (size_t at = consumed; at < size;) {
    zarn::SFlvTag tag;
    if (zarn::CFlvReader::ReadTag(data + at, size - at, tag, consumed) != zarn::EFlvRead::kOk) return 0;
    if (consumed == 0 || consumed > size - at || consumed != 15u + tag.size) std::abort();
    if (tag.data != data + at + 11) std::abort();
    at += consumed;
  }
  return 0;
}
