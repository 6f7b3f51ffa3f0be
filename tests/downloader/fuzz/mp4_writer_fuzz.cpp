// libFuzzer target: the MP4 writer behind the resume state, fed media and script data in any
// order, with breaks, resumes and live rejoins between them and a sink that may fail from some
// size on (a full disk), then the fast-start rewrite of what it wrote. Input: a byte of sink
// size (0: never fails), then the records of resume_records.h. Checked beyond the sanitizers: whatever failed, the
// finished fragmented file reads back with every sample inside it (a cut or a full disk never leaves a torn fragment),
// a failed write is reported, and the rewrite holds the same samples in its tables.
#include "base/byte_order.h"
#include "memory_sink.h"
#include "memory_source.h"
#include "mp4/fast_start.h"
#include "mp4/mp4_writer.h"
#include "mp4_reader.h"
#include "resume_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zarn::CMemorySink sink;
  if (data[0] != 0) sink.failFrom = size_t(data[0]) * 64;
  zarn::CMp4Writer writer(sink, "title");
  zarn::CResumeState resume(writer);
  const bool failed = zarn::fuzz::FeedRecords(data + 1, size - 1, resume, zarn::CMp4Writer::kErrorCodec);
  const uint32_t finished = writer.Finish();
  if (failed && finished == 0) std::abort();  // a write that failed is reported
  if (writer.leavesNoFile()) return 0;        // the download deletes the file
  std::vector<zarn::test::SSample> fragmented;
  if (!zarn::test::ReadFragmented(sink.bytes, fragmented)) std::abort();
  if (sink.bytes.empty() || finished != 0) return 0;
  zarn::CMemorySource source(sink.bytes);
  zarn::CMemorySink out;
  zarn::CFastStart fastStart(writer.tracks(), writer.title(), writer.duration());
  if (fastStart.Write(source, out) != 0) std::abort();
  std::vector<zarn::test::SSample> tables;
  if (!zarn::test::ReadSampleTables(out.bytes, tables) || tables.size() != fragmented.size()) std::abort();
  return 0;
}
