#include "output_path.h"

#include "sys/win.h"

#include <algorithm>
#include <cwctype>
#include <set>

namespace zarnget {
namespace {

constexpr int kFormatMp4 = 1;
constexpr int kFormatMp4FastStart = 2;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A leading separator or a drive prefix is enough, so "\x\a.flv" and "C:a.flv" also bypass the -d
// folder; FullPath then completes them.
bool IsAbsolute(const std::wstring& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == L':';
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + L"\\" + name;
}

// The first call returns the size with the terminating null, the second the length without it,
// hence the final resize. If either call fails, or the path has outgrown the buffer in between,
// the input comes back unchanged.
std::wstring FullPath(const std::wstring& path) {
  DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD written = ::GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

std::wstring Lowercase(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return text;
}

// "D:\x\clip.flv", 2 -> "D:\x\clip-2.flv"
std::wstring NumberedPath(const std::wstring& path, int number) {
  size_t slash = path.find_last_of(L"\\/");
  size_t dot = path.rfind(L'.');
  // A dot before the last separator belongs to a folder: "D:\a.b\clip" becomes "D:\a.b\clip-2",
  // not "D:\a-2.b\clip".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + L"-" + std::to_wstring(number) + path.substr(dot);
}

}  // namespace

std::wstring FileNameFromUrl(const std::wstring& url, const wchar_t* extension) {
  // Options may follow the URL after white space; the name comes from the URL alone.
  std::wstring rest = url.substr(0, url.find_first_of(L" \t\r\n\v\f"));
  size_t scheme = rest.find(L"://");
  if (scheme != std::wstring::npos) {
    rest = rest.substr(scheme + 3);
    size_t pathStart = rest.find(L'/');
    rest = pathStart == std::wstring::npos ? std::wstring() : rest.substr(pathStart + 1);
  }
  // Cut the query before looking for the last slash, or "app/clip?p=/a/b" would be named after
  // "b".
  size_t cut = rest.find_first_of(L"?#");
  if (cut != std::wstring::npos) rest.resize(cut);
  while (!rest.empty() && rest.back() == L'/') rest.pop_back();
  size_t slash = rest.rfind(L'/');
  std::wstring name = slash == std::wstring::npos ? rest : rest.substr(slash + 1);
  if (name.empty()) name = L"stream";

  size_t dot = name.rfind(L'.');
  // Only the last extension goes: "a.b.mp4" gives "a.b.flv". A name whose only dot comes first,
  // such as ".live", is kept whole.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name + extension;
}

bool ResolveJobs(const SOptions& options, std::vector<SJob>& jobs, std::wstring& error) {
  if (!options.outputFile.empty() && jobs.size() != 1) {
    error = L"-o names one file but " + std::to_wstring(jobs.size()) + L" downloads were given (use -d)";
    return false;
  }
  std::set<std::wstring> used;
  // Explicit names first, so a name taken from a URL gives way to them and not the reverse.
  for (SJob& job : jobs) {
    if (job.output.empty() && !options.outputFile.empty()) job.output = options.outputFile;
    if (job.title.empty()) job.title = options.title;
    const std::wstring named = Lowercase(job.output);
    const bool mp4Name = named.size() >= 4 && named.compare(named.size() - 4, 4, L".mp4") == 0;
    // The comparison uses the lowercased name, so "A.MP4" also selects MP4. A job still without an
    // output gets 0 here unless -f was given, and the second pass then picks .flv.
    job.format = options.formatGiven ? options.format : mp4Name ? kFormatMp4 : 0;
    if (job.output.empty()) continue;
    if (!IsAbsolute(job.output)) job.output = JoinPath(options.outputFolder, job.output);
    job.output = FullPath(job.output);
    // Paths are made absolute and lowercased first, so "a.flv" and ".\A.flv" count as the same
    // file. On failure the jobs handled so far keep their changes.
    if (!used.insert(Lowercase(job.output)).second) {
      error = L"two downloads would write the same file " + job.output;
      return false;
    }
  }
  for (SJob& job : jobs) {
    if (!job.output.empty()) continue;
    const bool mp4 = job.format == kFormatMp4 || job.format == kFormatMp4FastStart;
    std::wstring path = FullPath(JoinPath(options.outputFolder, FileNameFromUrl(job.url, mp4 ? L".mp4" : L".flv")));
    std::wstring candidate = path;
    // Each try starts again from path, giving clip, clip-2, clip-3 and not clip-2-3.
    for (int number = 2; used.count(Lowercase(candidate)) != 0; ++number) candidate = NumberedPath(path, number);
    used.insert(Lowercase(candidate));
    job.output = candidate;
  }
  return true;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool CreateFolderTree(const std::wstring& folder, unsigned long& error) {
  error = 0;
  if (folder.empty()) return true;
  std::wstring full = FullPath(folder);
  // A network path's server and share ("\\server\share") cannot be created.
  size_t first = 0;
  if (full.compare(0, 2, L"\\\\") == 0) {
    int separators = 0;
    // For "\\server\share\a\b" this stops just past the separator after "share", so the first
    // folder tried is "\\server\share\a".
    for (first = 2; first < full.size() && separators < 2; ++first) {
      if (IsSeparator(full[first])) ++separators;
    }
  }
  // The end of the string counts as a separator, so the last component is created too.
  for (size_t i = first; i <= full.size(); ++i) {
    if (i != full.size() && !IsSeparator(full[i])) continue;
    std::wstring part = full.substr(0, i);
    // Skip the drive ("C:") and the empty root.
    if (part.empty() || (part.size() == 2 && part[1] == L':')) continue;
    if (::CreateDirectoryW(part.c_str(), nullptr)) continue;
    DWORD code = ::GetLastError();
    // Either code can come back for a folder that is already there, and the first also for a plain
    // file of that name. Only a real directory lets the walk go on; otherwise the code saved
    // before the attribute query is reported.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
      DWORD attributes = ::GetFileAttributesW(part.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    }
    error = code;
    return false;
  }
  error = 0;
  return true;
}

std::wstring FreePartialName(const std::wstring& output) {
  const size_t separator = output.find_last_of(L"\\/");
  size_t dot = output.rfind(L'.');
  if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) dot = output.size();
  for (int number = 1;; ++number) {
    const std::wstring suffix = number == 1 ? L".partial" : L".partial-" + std::to_wstring(number);
    std::wstring name = output.substr(0, dot) + suffix + output.substr(dot);
    if (number >= 100 || ::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

std::vector<std::wstring> ExistingOutputs(const std::vector<SJob>& jobs) {
  std::vector<std::wstring> existing;
  for (const SJob& job : jobs) {
    if (::GetFileAttributesW(job.output.c_str()) != INVALID_FILE_ATTRIBUTES) existing.push_back(job.output);
  }
  return existing;
}

}  // namespace zarnget
