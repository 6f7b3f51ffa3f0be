// URLs as log records show them: a password in the user information is never written.
#pragma once

#include <string>

namespace qvl::engine {

// rtmp://user:secret@host/app gives rtmp://user:***@host/app; any other text is returned
// unchanged. Only the authority (between "//" and the next '/', '?' or '#') is looked at.
std::wstring MaskUrlPassword(const std::wstring& url);

}  // namespace qvl::engine
