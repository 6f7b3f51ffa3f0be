// libFuzzer target: the FLV writer behind the resume state, fed media and script data in any
// order, with breaks, resumes and live rejoins between them, and a sink that may fail from
// some size on (a full disk). Input: a byte of sink size (0: never fails), then records
//   kind(1) | timestamp(4) | length(2) | data
// kind 0 audio, 1 video, 2 script data, 3 a recorded stream resumes (cut back), 4 a live
// stream is joined again, 5 the stream ends before the resume point; any other kind is script
// data. Checked beyond the sanitizers: whatever failed, the finished file is well formed
// (header, every tag's size and PreviousTagSize), so a cut or a full disk never leaves a
// torn tag, and Finish reports a failed write.
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "media/resume_state.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zarn::CMemorySink sink;
  if (data[0] != 0) sink.failFrom = size_t(data[0]) * 64;
  zarn::CFlvWriter writer(sink);
  zarn::CResumeState resume(writer);
  bool failed = false;
  for (size_t at = 1; size - at >= 7;) {
    const uint8_t kind = data[at];
    const uint32_t timestamp = zarn::GetU32BE(data + at + 1);
    size_t length = zarn::GetU16BE(data + at + 5);
    at += 7;
    if (length > size - at) length = size - at;
    const uint32_t bytes = static_cast<uint32_t>(length);
    uint32_t error = 0;
    if (kind < 2) {
      error = resume.WriteMedia(kind == 0 ? 8 : 9, timestamp, data + at, bytes);
    } else if (kind == 3) {
      int64_t playFrom = 0;
      error = resume.ResumeRecorded(playFrom);
    } else if (kind == 4) {
      resume.RejoinLive();
    } else if (kind == 5) {
      if (resume.skipping() && resume.EndedBeforeThePoint()) resume.StartReplay();
    } else {
      error = resume.WriteScript(timestamp, data + at, bytes);
    }
    if (error == zarn::CResumeState::kSessionEnded && resume.replayWanted()) resume.StartReplay();
    failed = failed || (error != 0 && error != zarn::CResumeState::kSessionEnded);
    at += length;
  }
  const uint32_t finished = writer.Finish();
  if (!failed && finished != 0) std::abort();
  if (failed && finished == 0) std::abort();  // a write that failed is reported
  CheckLayout(sink.bytes);
  return 0;
}
