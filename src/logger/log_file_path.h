// Where the library's log file lives: <roaming application data>\Quorvel\logs\zarnlib.log.
#pragma once

#include <string>

namespace qvl::logger {

// The log folder, or empty when the application-data folder is not available.
std::wstring GetLogFolder();

// The log file's full path, or empty when there is no log folder.
std::wstring GetLogFilePath();

// Creates folder together with every missing parent; the result is not reported.
void CreateFolderWithParents(const std::wstring& folder);

}  // namespace qvl::logger
