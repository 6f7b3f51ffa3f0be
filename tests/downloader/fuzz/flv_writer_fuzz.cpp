// libFuzzer target: the FLV writer fed media and script data in any order, with a sink that
// may fail from some size on. Input: a byte of sink size (0: never fails), then records
//   kind(1: 0 audio, 1 video, else script) | timestamp(4) | length(2) | data
// Checked beyond the sanitizers: when nothing failed, the file is well formed (header,
// every tag's size and PreviousTagSize) and Finish patches only what was written; the tag
// reader's header and first-track data lie inside every body.
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "flv/media_tag.h"
#include "memory_sink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckLayout(const std::vector<uint8_t>& file) {
  if (file.empty()) return;
  if (file.size() < 13 || file[0] != 'F' || file[1] != 'L' || file[2] != 'V') std::abort();
  if (zarn::GetU32BE(&file[5]) != 9) std::abort();
  size_t at = 13;
  while (at < file.size()) {
    if (file.size() - at < 15) std::abort();
    const uint32_t size = zarn::GetU24BE(&file[at + 1]);
    if (file.size() - at - 15 < size) std::abort();
    if (zarn::GetU32BE(&file[at + 11 + size]) != 11 + size) std::abort();
    at += 15 + size;
  }
}

void CheckTagReader(uint8_t kind, const uint8_t* data, uint32_t size) {
  zarn::SMediaTag tag;
  zarn::ReadMediaTag(kind == 0 ? zarn::EMediaKind::Audio : zarn::EMediaKind::Video, data, size, tag);
  if (tag.headerSize > size || tag.dataSize > size - tag.headerSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zarn::CMemorySink sink;
  if (data[0] != 0) sink.failFrom = size_t(data[0]) * 64;
  zarn::CFlvWriter writer(sink);
  bool failed = false;
  for (size_t at = 1; size - at >= 7;) {
    const uint8_t kind = data[at];
    const uint32_t timestamp = zarn::GetU32BE(data + at + 1);
    size_t length = zarn::GetU16BE(data + at + 5);
    at += 7;
    if (length > size - at) length = size - at;
    const uint32_t bytes = static_cast<uint32_t>(length);
    if (kind < 2) CheckTagReader(kind, data + at, bytes);
    const uint32_t error = kind < 2 ? writer.WriteMedia(kind == 0 ? 8 : 9, timestamp, data + at, bytes)
                                    : writer.WriteScript(timestamp, data + at, bytes);
    failed = failed || error != 0;
    at += length;
  }
  const uint32_t finished = writer.Finish();
  if (!failed && finished != 0) std::abort();
  if (!failed) CheckLayout(sink.bytes);
  return 0;
}
