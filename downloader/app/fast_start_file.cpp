#include "app/fast_start_file.h"

#include "mp4/fast_start.h"
#include "mp4/fast_start_in_place.h"
#include "win/buffered_file.h"
#include "win/file_reader.h"

namespace zarn {
namespace {

std::wstring TemporaryOf(const std::wstring& path) { return path + L".faststart"; }

// The moov into the room before the media; CFastStartInPlace::kErrorNoRoom when there is none
// or it is too small (the file is as it was).
DWORD FinishInPlace(const std::wstring& path, const CMp4Writer& writer, uint64_t& size, const std::atomic<bool>* stop) {
  CFileReader source;
  if (const DWORD error = source.Open(path, true)) return error;
  CBufferedFile file;
  if (const DWORD error = file.OpenExisting(path)) return error;
  CFastStartInPlace finish(writer.tracks(), writer.title(), writer.duration());
  const DWORD error = finish.Finish(source, file, stop);
  const DWORD closed = file.Close();
  size = source.size();
  return error != 0 ? error : closed;
}

}  // namespace

DWORD RewriteFastStart(const std::wstring& path, const CMp4Writer& writer, uint64_t& size,
                       const std::atomic<bool>* stop) {
  const DWORD inPlace = FinishInPlace(path, writer, size, stop);
  if (inPlace != CFastStartInPlace::kErrorNoRoom) return inPlace;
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
