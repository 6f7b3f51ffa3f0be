// libFuzzer target: a player file as a web server sends it, read the way swfverify reads it.
// The first byte chooses the piece size; the rest is the file. Checked beyond the sanitizers:
// a failure stays, and a digest never counts more than the limit.
#include "rtmp/swf_digest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0]) * 3 + 1;
  ++data;
  --size;
  constexpr uint64_t kLimit = 1 << 20;  // small, so that a bomb reaches it quickly
  zarn::CSwfDigest digest(kLimit);
  zarn::ESwfDetail detail = zarn::kSwfDetailNone;
  for (size_t at = 0; at < size && detail == zarn::kSwfDetailNone; at += piece) {
    detail = digest.Add(data + at, piece < size - at ? piece : size - at);
  }
  if (detail != zarn::kSwfDetailNone) {
    if (digest.Add(data, size) != detail || digest.Finish() != detail) std::abort();
    return 0;
  }
  if (digest.Finish() == zarn::kSwfDetailNone && digest.size() > kLimit) std::abort();
  return 0;
}
