#include "app/partial_file.h"

#include "amf/amf0_writer.h"
#include "media/metadata.h"
#include "sys/unique_handle.h"

#include <algorithm>

namespace zarn {
namespace {

constexpr DWORD kReadSize = 1 << 20;
constexpr int kMaxPartialNames = 100;

// A dot before the last separator belongs to a folder, so the suffix then goes at the end:
// "a.b\clip" gives "a.b\clip.partial", while "clip.flv" with number 2 gives "clip.partial-2.flv".
std::wstring PartialName(const std::wstring& output, int number) {
  const size_t separator = output.find_last_of(L"\\/");
  size_t dot = output.rfind(L'.');
  if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) dot = output.size();
  const std::wstring suffix = number == 1 ? L".partial" : L".partial-" + std::to_wstring(number);
  return output.substr(0, dot) + suffix + output.substr(dot);
}

}  // namespace

DWORD CPartialFile::MoveAside(const std::wstring& output, std::wstring& keptAs) {
  const DWORD attributes = ::GetFileAttributesW(output.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY;
  for (int number = 1; number <= kMaxPartialNames; ++number) {
    const std::wstring name = PartialName(output, number);
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken fails: nothing is overwritten.
    if (::MoveFileExW(output.c_str(), name.c_str(), 0)) {
      keptAs = name;
      return 0;
    }
    const DWORD error = ::GetLastError();
    // Only a taken name leads on to the next number; another error, such as denied access, ends
    // the search at once.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
  }
  return ERROR_FILE_EXISTS;
}

DWORD CPartialFile::ReadTags(const std::wstring& path, const std::function<bool(const SFlvTag&)>& each, bool& isFlv) {
  isFlv = false;
  qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return ::GetLastError();
  std::vector<uint8_t> buffer;
  size_t start = 0;  // the first byte not yet taken
  bool headerRead = false;
  bool atEnd = false;
  for (;;) {
    size_t consumed = 0;
    SFlvTag tag;
    const uint8_t* data = buffer.data() + start;
    const size_t size = buffer.size() - start;
    const EFlvRead read =
        headerRead ? CFlvReader::ReadTag(data, size, tag, consumed) : CFlvReader::ReadHeader(data, size, consumed);
    // A malformed header ends here too, with isFlv still false, so a result of 0 alone does not
    // mean that tags were read.
    if (read == EFlvRead::kMalformed) return 0;  // what came before is all the file holds
    if (read == EFlvRead::kOk) {
      // Only the offset moves here; the used bytes are erased once per read, which saves shifting
      // the buffer for every tag.
      start += consumed;
      if (!headerRead) {
        headerRead = isFlv = true;
      } else if (!each(tag)) {
        return 0;
      }
      continue;
    }
    if (atEnd) return 0;  // a tag cut short: the file ends at the last whole one
    // Keep the bytes of the tag under way, then read more behind them.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
    const size_t held = buffer.size();
    buffer.resize(held + kReadSize);
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.data() + held, kReadSize, &got, nullptr)) return ::GetLastError();
    // Drops the zeros that resize added beyond the bytes really read, so they are not parsed as a
    // tag.
    buffer.resize(held + got);
    atEnd = got == 0;
  }
}

bool CPartialFile::IsMark(const SFlvTag& tag) {
  SAmfValue values;
  if (tag.type != 18 || !ReadOnMetaData(tag.data, tag.size, values)) return false;
  const SAmfValue* mark = values.find(kMarkName);
  return mark != nullptr && mark->kind == EAmfKind::Boolean && mark->boolean;
}

bool CPartialFile::AddMark(const uint8_t* data, uint32_t size, std::vector<uint8_t>& marked) {
  SAmfValue values;
  if (!ReadOnMetaData(data, size, values)) return false;
  SAmfValue mark;
  mark.kind = EAmfKind::Boolean;
  mark.boolean = true;
  values.properties.emplace_back(kMarkName, mark);
  marked.clear();
  CAmf0Writer amf(marked);
  amf.String("onMetaData");
  amf.Value(values);
  return true;
}

}  // namespace zarn
