// An output that is already there when a download starts with resume=1. It is never
// overwritten: it moves aside first, to "<name>.partial.<ext>" ("<name>.partial-2.<ext>" and
// on when that is taken), and is then read back tag by tag so that the download continues
// what it holds. Whether it does is the download's call; whatever happens, the moved file is
// only ever deleted once its content is in the output again.
//
// The mark: a file written with resume=1 for a recorded stream carries "zarnResume": true in
// its onMetaData (players take it for one more field); only such a file is continued.
//
// Reading holds at most one tag (16 MB) and a read's worth of bytes. Download thread only.
#pragma once

#include "flv/flv_reader.h"
#include "sys/win.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarn {

class CPartialFile {
 public:
  static constexpr const char* kMarkName = "zarnResume";
  // Tags looked at for the mark before a file counts as not ours.
  static constexpr size_t kMarkWithinTags = 64;

  // Moves an existing output aside: 0 with keptAs set, ERROR_FILE_NOT_FOUND when there is
  // none, or the Win32 error (the output then stays as it was).
  static DWORD MoveAside(const std::wstring& output, std::wstring& keptAs);
  // Calls each for every whole tag of the FLV file at path, in order, until it returns false.
  // isFlv: the file began with an FLV header. 0 or the Win32 error of reading.
  static DWORD ReadTags(const std::wstring& path, const std::function<bool(const SFlvTag&)>& each, bool& isFlv);
  // True when the tag is onMetaData with the mark.
  static bool IsMark(const SFlvTag& tag);
  // onMetaData (data, size: a script message) with the mark added; false when it is none.
  static bool AddMark(const uint8_t* data, uint32_t size, std::vector<uint8_t>& marked);
};

}  // namespace zarn
