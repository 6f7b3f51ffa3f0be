#include "app/fast_start_file.h"

#include "mp4/fast_start.h"
#include "win/buffered_file.h"
#include "win/file_reader.h"

namespace zarn {
namespace {

std::wstring TemporaryOf(const std::wstring& path) { return path + L".faststart"; }

}  // namespace

DWORD RewriteFastStart(const std::wstring& path, const CMp4Writer& writer, uint64_t& size,
                       const std::atomic<bool>* stop) {
  const std::wstring temporary = TemporaryOf(path);
  CFileReader source;
  if (const DWORD error = source.Open(path)) return error;
  CBufferedFile out;
  if (const DWORD error = out.Create(temporary)) return error;
  CFastStart fastStart(writer.tracks(), writer.title(), writer.duration());
  DWORD error = fastStart.Write(source, out, stop);
  size = out.size();
  if (error != 0) {
    out.Discard();  // nothing of it is kept: no need to write out its buffer first
    return error;
  }
  error = out.Close();
  source.Close();
  if (error == 0 && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = ::GetLastError();
  }
  if (error != 0) ::DeleteFileW(temporary.c_str());
  return error;
}

void RemoveLeftoverFastStart(const std::wstring& path) { ::DeleteFileW(TemporaryOf(path).c_str()); }

}  // namespace zarn
