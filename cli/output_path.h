// Where each download is written: the -o / list output, or a name taken from the URL,
// inside the -d folder, made absolute so the summary shows the full path.
#pragma once

#include "command_line.h"
#include "job.h"

#include <string>
#include <vector>

namespace zarnget {

// The file name for a URL that has no output of its own: the last part of its path (no
// query, no fragment) with the extension (.flv unless said), e.g. rtmp://h/app/clip?x=1 ->
// clip.flv. Characters Windows forbids in file names are left for the library to correct.
std::wstring FileNameFromUrl(const std::wstring& url, const wchar_t* extension = L".flv");

// Fills in every job's output, title and format from the options. The format is -f's, else
// 1 (MP4) for an output ending in .mp4 and 0 (FLV) for any other; a name taken from the
// URL gets .mp4 when -f chose an MP4 format. False with a one-line reason when -o is used
// with several downloads or two downloads name the same file.
bool ResolveJobs(const SOptions& options, std::vector<SJob>& jobs, std::wstring& error);

// The outputs of jobs that exist already (files or folders), in the jobs' order.
std::vector<std::wstring> ExistingOutputs(const std::vector<SJob>& jobs);

// Where the downloader moves an output of a -c download that it does not continue: the
// first of NAME.partial.EXT, NAME.partial-2.EXT, ... that does not exist yet.
std::wstring FreePartialName(const std::wstring& output);

// The folder part of a path ("C:\dl\a.flv" -> "C:\dl"), empty when there is none.
std::wstring FolderOf(const std::wstring& path);

// Creates folder and its missing parents; false with the Win32 error on failure.
bool CreateFolderTree(const std::wstring& folder, unsigned long& error);

}  // namespace zarnget
