// The downloader's command line, as the library writes it:
//
//   "<exe>" /key "<key>" /pid <u32> /iid <u64> /url "<url>" /title "<title>"
//           /output "<path>" /format <i32> [/stall <seconds>] [/republish <seconds>]
//           [/steptimeout <seconds>] [/swfurl "<url>"] [/pageurl "<url>"] [/flashver "<text>"]
//
// split with CommandLineToArgvW. Every name takes the next token as its value, whatever
// it begins with (a title may start with "/"). Names are compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// What the format number selects: the container of the output. Any other number fails the
// download before it connects (kFailUnknownFormat).
enum EOutputFormat : int32_t {
  kFormatFlv = 0,
  kFormatMp4 = 1,           // fragmented MP4
  kFormatMp4FastStart = 2,  // fragmented while downloading, the moov first at the end
};
inline bool IsKnownFormat(int32_t format) { return format >= kFormatFlv && format <= kFormatMp4FastStart; }

struct SLaunchArgs {
  std::wstring key;
  uint32_t pid = 0;
  uint64_t iid = 0;
  std::wstring url;
  std::wstring title;
  std::wstring output;
  int32_t format = 0;  // EOutputFormat when known
  // Optional; 0 means "not given" (the environment or the default decides).
  uint32_t stallSeconds = 0;
  uint32_t stepTimeoutSeconds = 0;
  uint32_t republishSeconds = 0;
  bool republishGiven = false;
  std::wstring swfUrl;
  std::wstring pageUrl;
  std::wstring flashVer;
};

class CCommandLine {
 public:
  // Parses the tokens after the program name. False when a required argument is missing,
  // a number is malformed or a name has no value.
  static bool Parse(const std::vector<std::wstring>& tokens, SLaunchArgs& args);
  // Splits a whole command line (the program name first) and parses the rest.
  static bool ParseCommandLine(const wchar_t* commandLine, SLaunchArgs& args);

  static bool ParseUnsigned(const std::wstring& text, uint64_t maximum, uint64_t& value);
  static bool ParseSigned32(const std::wstring& text, int32_t& value);
};

}  // namespace zarn
