// libFuzzer target: the AMF0 reader on any bytes, and the writer on what it read. Checked
// beyond the sanitizers: a value read, written and read again writes the same bytes (the
// writer says what the reader understood, and the reader reads the writer), and a reader
// past its value limit reports it.
#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::CAmf0Reader reader(data, size);
  zarn::SAmfValue value;
  while (!reader.atEnd() && reader.Read(value)) {
    std::vector<uint8_t> once;
    zarn::CAmf0Writer(once).Value(value);
    zarn::CAmf0Reader again(once.data(), once.size());
    zarn::SAmfValue reread;
    if (!again.Read(reread) || !again.atEnd()) std::abort();
    std::vector<uint8_t> twice;
    zarn::CAmf0Writer(twice).Value(reread);
    if (once != twice) std::abort();
  }
  if (reader.overLimit() && size <= zarn::CAmf0Reader::kMaxValues) std::abort();  // each value takes a byte
  return 0;
}
