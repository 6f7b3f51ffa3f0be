// libFuzzer target: the FLV writer behind the resume state, fed media and script data in any
// order, with breaks, resumes and live rejoins between them, and a sink that may fail from
// some size on (a full disk). Input: a byte of sink size (0: never fails), then the records
// of resume_records.h. Checked beyond the sanitizers: whatever failed, the finished file is
// well formed (header, every tag's size and PreviousTagSize), so a cut or a full disk never
// leaves a torn tag, and Finish reports a failed write; the tag reader's header and first-track
// data lie inside every body.
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "media/media_tag.h"
#include "memory_sink.h"
#include "resume_records.h"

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
  zarn::CResumeState resume(writer);
  const bool failed = zarn::fuzz::FeedRecords(data + 1, size - 1, resume, 0, CheckTagReader);
  const uint32_t finished = writer.Finish();
  if (!failed && finished != 0) std::abort();
  if (failed && finished == 0) std::abort();  // a write that failed is reported
  CheckLayout(sink.bytes);
  return 0;
}
