// The output path the downloader writes: an FLV file name. A path whose file name has no
// extension, or ends in ".", gets ".flv". A file name that Windows takes for a device (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension, also after trailing
// blanks or dots) gets a "_" after that name, as the library replaces characters Windows
// forbids: "NUL.flv" becomes "NUL_.flv", so no download writes into a device. Any other path is
// kept as the library gave it.
#pragma once

#include <string>

namespace zarn {

std::wstring FixOutputPath(const std::wstring& path);

// True when Windows opens the file name (no folder) as a device instead of a file.
bool IsDeviceName(const std::wstring& name);

}  // namespace zarn
