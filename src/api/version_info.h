// The library's version, as hrtmp_getVersion gives it: the project's version of the build
// (the same one the VERSIONINFO resources carry), as numbers and as text.
#pragma once

#include <cstdint>

namespace qvl::api {

struct SVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

// "major.minor.patch".
const wchar_t* VersionText();
// The numbers of a "major.minor.patch" text; a missing or malformed part is 0.
SVersion ParseVersion(const wchar_t* text);

}  // namespace qvl::api
