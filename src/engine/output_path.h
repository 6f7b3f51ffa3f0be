// Rebuilding a download's output path so that its file name holds no character that
// Windows forbids in file names.
#pragma once

#include <string>

namespace qvl::engine {

// The file name with each of < > : " / \ | ? * replaced by '_'.
std::wstring SanitizeFileName(const std::wstring& name);

// When output has a file name, stores in rebuilt the folder joined with the sanitised name,
// a '.' and the extension (the dot also when there is no extension), and returns true.
// Returns false, rebuilt untouched, for an empty output, one without a file name, or one
// whose parts do not fit the splitter.
bool RebuildOutputPath(const std::wstring& output, std::wstring& rebuilt);

}  // namespace qvl::engine
