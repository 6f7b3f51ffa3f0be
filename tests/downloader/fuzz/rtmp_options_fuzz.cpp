// libFuzzer target: the URL and its options, as a host may write them. Checked beyond the
// sanitizers: a refusal names a place that exists and a name that is a plain word (never a
// value), and the conn arguments of an accepted text are AMF0 the reader reads back whole.
#include "amf/amf0_reader.h"
#include "amf/amf0_writer.h"
#include "rtmp/rtmp_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

size_t Words(const std::string& text) {
  size_t words = 0;
  bool inWord = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string url;
  zarn::SRtmpOptions options;
  zarn::SOptionError error;
  if (!zarn::ParseUrlOptions(text, url, options, error)) {
    if (error.position == 0 || error.position >= Words(text)) std::abort();
    for (char c : error.name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) std::abort();
    }
    return 0;
  }
  if (url.empty() != (Words(text) == 0)) std::abort();
  zarn::SRtmpUrl target;
  zarn::ResolveUrl(url, options, target);
  zarn::PlayStart(options);
  zarn::SubscribeName(options, target);
  std::vector<uint8_t> bytes;
  zarn::CAmf0Writer writer(bytes);
  for (const zarn::SAmfValue& argument : options.connectArgs) writer.Value(argument);
  zarn::CAmf0Reader reader(bytes.data(), bytes.size());
  zarn::SAmfValue value;
  size_t read = 0;
  while (!reader.atEnd() && reader.Read(value)) ++read;
  if (read != options.connectArgs.size() || !reader.atEnd()) std::abort();
  return 0;
}
