// The output path the downloader writes. A path whose file name has no extension, or ends
// in ".", gets the container's extension (".flv", ".mp4"); any other path is kept as the
// library gave it.
#pragma once

#include <string>

namespace zarn {

std::wstring FixOutputPath(const std::wstring& path, const wchar_t* extension = L"flv");

}  // namespace zarn
