// URLs as log records (and zarnget) show them: what is shown is what is known to be safe to
// show, everything else is masked.
#pragma once

#include <string>

namespace qvl::engine {

// The text a host passes as a download's URL: the URL, then options (blank-separated
// name=value). rtmp://user:secret@host/app?token=abc#frag gives rtmp://***@host/app?token=***#***:
// in any URL, the whole user information, every non-empty query value (a parameter without
// '=' as a whole) and the fragment are masked; a text that does not parse as a URL shows its
// scheme only (rtmp:/host/x gives rtmp:***). After the URL, an option's name is shown only
// when it is one the downloader knows, else the whole word is masked; the values of tcurl,
// pageurl and swfurl are masked as URLs (from a '\' escape on as a whole), the values of
// start, stop, live, buffer, timeout, resume and swfsize are shown when the downloader
// accepts them, and every other value (conn, app, playpath, flashver, subscribe, swfhash) is
// masked. The URL that is stored and passed on is never this one.
std::wstring MaskUrlForLog(const std::wstring& text);

// A downloader's request as the log shows it: the word after "/option" (the option the
// downloader refused) only when it is a name the downloader knows, else ***.
std::wstring MaskRequestForLog(const std::wstring& request);

}  // namespace qvl::engine
