// Path and text helpers with fixed working-buffer limits (drive 3, directory, name and
// extension 256 units each, rebuilt folder 260), so results are the same everywhere.
#pragma once

#include <string>

namespace qvl::sys {

// Splits path into folder (drive + directory, with its trailing separator), name and
// extension (without the dot). False, outputs untouched, for an empty or unsplittable path.
bool SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name, std::wstring& extension);

// The folder of path, or empty when it has none or cannot be split.
std::wstring GetPathFolder(const std::wstring& path);

// Joins base and part with exactly one separator between them (base changed in place).
void AppendPathPart(std::wstring& base, const std::wstring& part);

// UTF-8 to UTF-16; null, empty or unconvertible text gives the empty string.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);
// UTF-16 to UTF-8; a unit that is no character (a lone surrogate) becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);

}  // namespace qvl::sys
