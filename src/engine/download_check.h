// What a new download is checked for before it is registered: the arguments the downloader
// would refuse at once, so that such a download takes no place and launches nothing.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::engine {

// HRTMP_OK; HRTMP_E_INVALID_ARG for an empty output (the downloader has nowhere to write);
// HRTMP_E_BAD_FORMAT for a format that names no container; HRTMP_E_BAD_OPTION when the
// options after the URL do not pass the downloader's own parser.
int32_t CheckNewDownload(const std::wstring& url, const std::wstring& output, int32_t format);

}  // namespace qvl::engine
