#include "sys/path.h"

#include "sys/win.h"

#include <stdlib.h>

#include <vector>

namespace qvl::sys {
namespace {

// Sizes count the terminating NUL: a directory of 255 characters fits, one of 256 does not.
constexpr size_t kDriveUnits = 3;
constexpr size_t kDirectoryUnits = 256;
constexpr size_t kNameUnits = 256;
constexpr size_t kExtensionUnits = 256;
constexpr size_t kFolderUnits = 260;
constexpr int kInPlaceUnits = 1024;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name, std::wstring& extension) {
  if (path.empty()) return false;
  wchar_t drive[kDriveUnits] = {};
  wchar_t directory[kDirectoryUnits] = {};
  wchar_t file[kNameUnits] = {};
  wchar_t ext[kExtensionUnits] = {};
  if (_wsplitpath_s(path.c_str(), drive, kDriveUnits, directory, kDirectoryUnits, file, kNameUnits, ext,
                    kExtensionUnits) != 0) {
    return false;
  }
  // At most 2 drive and 255 directory characters plus the NUL, 258 units, so what the split
  // accepted fits here.
  wchar_t rebuilt[kFolderUnits] = {};
  if (_wmakepath_s(rebuilt, kFolderUnits, drive, directory, nullptr, nullptr) != 0) return false;
  folder = rebuilt;
  name = file;
  // The split leaves the dot on the extension: ".txt" becomes "txt", and a name without a dot
  // gives an empty string.
  extension = ext[0] == L'.' ? std::wstring(ext + 1) : std::wstring(ext);
  return true;
}

std::wstring GetPathFolder(const std::wstring& path) {
  std::wstring folder, name, extension;
  return SplitPath(path, folder, name, extension) ? folder : std::wstring();
}

void AppendPathPart(std::wstring& base, const std::wstring& part) {
  if (!base.empty()) {
    size_t end = base.size();
    size_t lastKept = end;  // index after the last non-separator character
    while (lastKept > 0 && IsSeparator(base[lastKept - 1])) --lastKept;
    if (lastKept == end) {
      base += L'\\';
    } else if (lastKept == 0) {
      base.resize(1);  // separators only: keep the first one
    } else {
      // For C:\a followed by two backslashes, lastKept is 4 and the size goes from 6 to 5.
      base.resize(lastKept + 1);  // keep exactly the first separator of the trailing run
    }
  }
  // An empty part still leaves a non-empty base ending in a separator.
  if (part.empty()) return;
  size_t start = 0;
  while (start < part.size() && IsSeparator(part[start])) ++start;
  base.append(part, start, std::wstring::npos);
}

std::wstring Utf8ToWide(const char* text) {
  if (text == nullptr || *text == '\0') return std::wstring();
  const int sourceUnits = static_cast<int>(strlen(text)) + 1;  // the terminator is converted too
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text, sourceUnits, nullptr, 0);
  if (needed <= 0) return std::wstring();
  wchar_t inPlace[kInPlaceUnits];
  std::vector<wchar_t> heap;
  wchar_t* buffer = inPlace;
  // needed includes the terminator, so text of up to 1022 units plus NUL stays on the stack.
  if (needed >= kInPlaceUnits) {
    heap.resize(static_cast<size_t>(needed) + 1);
    buffer = heap.data();
  }
  if (::MultiByteToWideChar(CP_UTF8, 0, text, sourceUnits, buffer, needed) == 0) return std::wstring();
  return std::wstring(buffer);  // up to the first NUL
}

// Going through c_str() drops whatever follows an embedded NUL.
std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int units = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string result(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, &result[0], needed, nullptr, nullptr);
  return result;
}

}  // namespace qvl::sys
