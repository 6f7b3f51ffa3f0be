#include "engine/download_check.h"

#include "app/command_line.h"
#include "rtmp/rtmp_options.h"
#include "sys/path.h"
#include "zarnlib.h"

namespace qvl::engine {

int32_t CheckNewDownload(const std::wstring& url, const std::wstring& output, int32_t format) {
  if (output.empty()) return HRTMP_E_INVALID_ARG;
  if (!zarn::IsKnownFormat(format)) return HRTMP_E_BAD_FORMAT;
  // The downloader reads its URL as UTF-8, converted the same way.
  std::string address;
  zarn::SRtmpOptions options;
  zarn::SOptionError error;
  if (!zarn::ParseUrlOptions(qvl::sys::WideToUtf8(url), address, options, error)) return HRTMP_E_BAD_OPTION;
  return HRTMP_OK;
}

}  // namespace qvl::engine
