/*
 * Writes the new copy beside the original and swaps it in only when writing, closing and moving
 * have all succeeded; the first error is returned.
 */
#include "app/fast_start_file.h"

#include "mp4/fast_start.h"
#include "win/buffered_file.h"
#include "win/file_reader.h"

namespace zarn {

DWORD RewriteFastStart(const std::wstring& path, const CMp4Writer& writer, uint64_t& size) {
  const std::wstring temporary = path + L".faststart";
  CFileReader source;
  if (const DWORD error = source.Open(path)) return error;
  CBufferedFile out;
  if (const DWORD error = out.Create(temporary)) return error;
  CFastStart fastStart(writer.tracks(), writer.title(), writer.duration());
  DWORD error = fastStart.Write(source, out);
  size = out.size();
  const DWORD closed = out.Close();
  if (error == 0) error = closed;
  // Closed before the move, because a handle still open on path could keep the file from being
  // replaced.
  source.Close();
  if (error == 0 && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = ::GetLastError();
  }
  if (error != 0) ::DeleteFileW(temporary.c_str());
  return error;
}

}  // namespace zarn
