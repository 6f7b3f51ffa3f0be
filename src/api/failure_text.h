// The English sentence for a failure's pair (error1, error2) of onDownloadFailed, as
// hrtmp_getFailureText gives it: error1's sentence (api/error_text.h) followed by what error2
// means for that code. Windows and socket errors are worded by the system's message table
// with their name beside them (Wine's table lacks many texts, so the name and the number
// always stand); SSPI and certificate statuses by their SEC_E_/CERT_E_/TRUST_E_ name and a
// meaning; the downloader's own details from the guide's failure tables.
//
// Plain functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::api {

// The sentence, or empty when error1 is no failure value (a status code or an unknown one).
std::wstring FailureText(uint32_t error1, uint32_t error2);

}  // namespace qvl::api
