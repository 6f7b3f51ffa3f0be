// The lines zarnget prints about a download: the live line of a console, the plain
// progress line for files and pipes, and the summary line at its end.
#pragma once

#include "download.h"

#include <string>

namespace zarnget {

// The file name of the download's output, or its URL when there is no output.
std::wstring DisplayName(const SDownload& download);

// The URL string as it is shown (screen and --json): the value of a proxy= option after the URL
// becomes *** (it may hold the proxy's password), everything else as given.
std::wstring ShownUrl(const std::wstring& url);

// Seconds since the download started (its own clock while it runs, frozen at its end).
double ElapsedSeconds(const SDownload& download, uint64_t nowTick);

// "[1] clip.flv  [=====>     ]  45%  12.3 MiB  1.20 MiB/s  00:12  ETA 00:15", a live stream's
// with "  media 4:05" instead of the ETA, or "[3] x.flv  waiting".
std::wstring LiveLine(const SDownload& download, uint64_t nowTick, int width);

// "[1] 45.0%  12.3 MiB  1.20 MiB/s  00:12  ETA 00:15  clip.flv"
std::wstring PlainLine(const SDownload& download, uint64_t nowTick);

// "[1] continuing clip.flv from 4:05": -c continues the old output, which held that much media.
std::wstring ContinuingLine(const SDownload& download, uint32_t seconds);

// Why a download with -c starts from the beginning: there was no output, or it could not be
// continued and (keptAside) was moved to download.keptAs.
std::wstring StartingAnewLine(const SDownload& download, bool keptAside);

// "[1] completed  12.3 MiB in 00:12  C:\dl\clip.flv" and the like for stopped and failed.
std::wstring SummaryLine(const SDownload& download, uint64_t nowTick);

}  // namespace zarnget
