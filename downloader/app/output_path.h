// The output path the downloader writes: an FLV file name. A path whose file name has no
// extension, or ends in ".", gets ".flv"; any other path is kept as the library gave it.
#pragma once

#include <string>

namespace zarn {

std::wstring FixOutputPath(const std::wstring& path);

}  // namespace zarn
