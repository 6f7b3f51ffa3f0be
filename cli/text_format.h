// Short human forms of sizes, rates and times for the progress and summary lines.
#pragma once

#include <cstdint>
#include <string>

namespace zarnget {

std::wstring FormatBytes(uint64_t bytes);        // "512 B", "1.5 KiB", "12.3 MiB", "2.01 GiB"
std::wstring FormatRate(double bytesPerSecond);  // FormatBytes + "/s"; "-" when unknown
std::wstring FormatDuration(double seconds);     // "00:07", "12:34", "1:02:03"
std::wstring FormatMediaTime(double seconds);    // a position in the media: "0:07", "4:05", "1:02:03"

// Seconds left of a download whose percentage went from percentFrom to percentNow in
// secondsBetween, at that pace; negative when the pace is not known yet.
double RemainingSeconds(double percentFrom, double percentNow, double secondsBetween);

// A bar of width cells: "[=====>    ]" for a known fraction 0..1; for an unknown one a
// "<=>" that moves with tick, the way wget shows a download of unknown size.
std::wstring ProgressBar(double fraction, bool known, unsigned tick, int width);

// Fits text into width cells, keeping its end (the file name) and marking the cut with "...".
std::wstring FitLeft(const std::wstring& text, size_t width);

}  // namespace zarnget
