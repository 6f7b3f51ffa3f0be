#include "library.h"

#include "error_text.h"

#include "sys/win.h"

#include <vector>

namespace zarnget {

template <typename Pfn>
bool CLibrary::Resolve(Pfn& target, const char* name, std::wstring& error) {
  target = reinterpret_cast<Pfn>(::GetProcAddress(module_.get(), name));
  if (target) return true;
  error = L"zarnlib.dll has no export ";
  // The export names are plain ASCII, so widening them one character at a time is enough.
  for (const char* c = name; *c; ++c) error += static_cast<wchar_t>(*c);
  return false;
}

bool CLibrary::Load(const std::wstring& path, std::wstring& error) {
  module_.reset(::LoadLibraryW(path.c_str()));
  if (!module_) {
    error = L"cannot load " + path + L" (Windows error " + std::to_wstring(::GetLastError()) + L")";
    return false;
  }
  bool ok = Resolve(start, "hrtmp_start", error) && Resolve(stop, "hrtmp_stop", error) &&
            Resolve(startDownload, "hrtmp_startDownload", error) &&
            Resolve(stopDownloadAll, "hrtmp_stopDownloadAll", error) &&
            Resolve(existsDownload, "hrtmp_existsDownload", error) &&
            Resolve(getDownloadState, "hrtmp_getDownloadState", error) &&
            Resolve(getDownloadOutput, "hrtmp_getDownloadOutput", error) &&
            Resolve(setDownloadCallback, "hrtmp_setDownloadCallback", error) &&
            Resolve(getFailureText, "hrtmp_getFailureText", error);
  if (!ok) module_.reset();
  UseFailureText(ok ? getFailureText : nullptr);
  return ok;
}

void CLibrary::Unload() {
  UseFailureText(nullptr);
  module_.reset();
}

std::wstring CLibrary::DownloadOutput(uint64_t id) const {
  std::vector<wchar_t> buffer(MAX_PATH);
  // capacity goes in as the buffer's size and comes back as the size needed. The limit of three
  // attempts keeps an output that changes between calls from holding the caller here.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t capacity = static_cast<uint32_t>(buffer.size());
    int32_t status = getDownloadOutput(id, buffer.data(), &capacity);
    if (status == HRTMP_OK) return std::wstring(buffer.data());
    if (status != HRTMP_E_BUFFER_TOO_SMALL) return std::wstring();
    // The output may have grown between the two calls; try again with the new size.
    buffer.resize(capacity);
  }
  return std::wstring();
}

std::wstring LibraryPathBesideExe() {
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return L"zarnlib.dll";
    // A length equal to the buffer size means the path was cut off, so the buffer doubles: 1024,
    // 2048 and so on.
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      size_t slash = path.find_last_of(L"\\/");
      return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"zarnlib.dll";
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zarnget
