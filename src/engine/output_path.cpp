#include "engine/output_path.h"

#include "sys/path.h"

namespace qvl::engine {

std::wstring SanitizeFileName(const std::wstring& name) {
  std::wstring result = name;
  for (wchar_t& c : result) {
    switch (c) {
      case L'<':
      case L'>':
      case L':':
      case L'"':
      case L'/':
      case L'\\':
      case L'|':
      case L'?':
      case L'*':
        c = L'_';
        break;
      default:
        break;
    }
  }
  return result;
}

bool RebuildOutputPath(const std::wstring& output, std::wstring& rebuilt) {
  std::wstring folder, name, extension;
  if (!qvl::sys::SplitPath(output, folder, name, extension) || name.empty()) return false;
  // Rebuilt even when nothing was replaced: the host is told about every output it did
  // not spell out itself, such as the dot added to a name without an extension.
  std::wstring path = folder;
  qvl::sys::AppendPathPart(path, SanitizeFileName(name) + L"." + extension);
  rebuilt = std::move(path);
  return true;
}

}  // namespace qvl::engine
