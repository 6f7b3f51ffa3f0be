// The English sentence behind a status code of the exported functions or an error1 value of
// onDownloadFailed (the library's own and the downloader's), as hrtmp_getErrorText gives it.
//
// The two sets of numbers do not overlap, so one code names one sentence. The table is the
// one place in the library that words them; the guide's tables give the same meanings with
// what a host should do about each.
#pragma once

#include <cstdint>

namespace qvl::api {

// The sentence for code, or null when the code is neither a status nor a failure value.
const wchar_t* ErrorText(uint32_t code);

}  // namespace qvl::api
