// URLs as log records show them: neither a password in the user information nor the values
// of the query (tokens, signatures) are ever written.
#pragma once

#include <string>

namespace qvl::engine {

// rtmp://user:secret@host/app?token=abc&sig=def gives
// rtmp://user:***@host/app?token=***&sig=***. In the authority (between "//" and the next '/',
// '?' or '#') only the password is replaced; in the query (from the first '?' to a '#') every
// non-empty value, and a parameter without '=' as a whole. Text without "://" is returned
// unchanged; the URL that is stored and passed on is never this one. Options after the URL
// (blank-separated name=value) are masked each on its own: conn values and the values of
// unknown names whole, the others from a '?' (their query values) or a '\' escape on.
std::wstring MaskUrlForLog(const std::wstring& url);

}  // namespace qvl::engine
