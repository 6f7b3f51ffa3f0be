#include "app/output_path.h"

namespace zarn {

std::wstring FixOutputPath(const std::wstring& path, const wchar_t* extension) {
  const size_t separator = path.find_last_of(L"\\/:");
  const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  const std::wstring name = path.substr(nameStart);
  if (name.empty()) return path;  // a folder: nothing sensible to add a name to
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return path + L"." + extension;
  if (dot == name.size() - 1) return path + extension;
  return path;
}

}  // namespace zarn
