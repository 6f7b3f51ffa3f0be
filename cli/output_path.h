// Where each download is written: the -o / list output, or a name taken from the URL,
// inside the -d folder, made absolute so the summary shows the full path.
#pragma once

#include "command_line.h"
#include "job.h"

#include <string>
#include <vector>

namespace zarnget {

// The file name for a URL that has no output of its own: the last part of its path (no
// query, no fragment) with the extension .flv, e.g. rtmp://h/app/clip?x=1 -> clip.flv.
// Characters Windows forbids in file names are left for the library to correct.
std::wstring FileNameFromUrl(const std::wstring& url);

// Fills in every job's output and title from the options. False with a one-line reason
// when -o is used with several downloads or two downloads name the same file.
bool ResolveJobs(const SOptions& options, std::vector<SJob>& jobs, std::wstring& error);

// The folder part of a path ("C:\dl\a.flv" -> "C:\dl"), empty when there is none.
std::wstring FolderOf(const std::wstring& path);

// Creates folder and its missing parents; false with the Win32 error on failure.
bool CreateFolderTree(const std::wstring& folder, unsigned long& error);

}  // namespace zarnget
