/*
 * Reads a download list and turns it into jobs. Bytes from a file or standard input pass through
 * DecodeListBytes to ParseUrlList, which cuts them into lines and has SplitListLine cut each line
 * into fields. An error gains context on its way back: the reason, then the line number, then the
 * path. Jobs are appended as lines are parsed, so those before a bad line stay in the vector when
 * the call fails.
 */
#include "url_list.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

namespace zarnget {
namespace {

// Carriage return is a blank, so a line ending in CR LF leaves nothing behind on its last field.
// Line feed is absent because ParseUrlList has already split on it.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring DecodeListBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The mark is left out of the count, and an odd byte at the end is dropped by the division.
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      // The low byte comes first: E9 00 gives 0x00E9. Without the unsigned casts a byte above 0x7F
      // could be sign-extended and spoil the high half.
      text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return text;
  }
  // A UTF-8 mark must be skipped, or it would stick to the first field and hide a leading "#".
  size_t start = (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
  // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
  if (bytes.size() == start) return std::wstring();
  const char* data = bytes.data() + start;
  int length = static_cast<int>(bytes.size() - start);
  int wideLength = ::MultiByteToWideChar(CP_UTF8, 0, data, length, nullptr, 0);
  if (wideLength <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, data, length, &text[0], wideLength);
  return text;
}

// Reads a handle to its end; false with the Win32 error on a failed read.
bool ReadAll(HANDLE handle, std::string& bytes, DWORD& error) {
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, sizeof(buffer), &got, nullptr)) {
      error = ::GetLastError();
      // A pipe whose writer has gone reads as its end.
      if (error == ERROR_BROKEN_PIPE) return true;
      return false;
    }
    // A successful read of no bytes is the end of the file.
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

}  // namespace

bool SplitListLine(const std::wstring& line, std::vector<std::wstring>& fields, std::wstring& error) {
  fields.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::wstring field;
    if (line[i] == L'"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == L'"') {
          // Look for a doubled quote before treating this one as the end: "a""b" in quotes yields
          // a"b.
          if (i + 1 < line.size() && line[i + 1] == L'"') {
            field += L'"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) {
        error = L"a quoted field has no closing quote";
        return false;
      }
      // Rejects input such as "a"b, where a blank was probably forgotten. In an unquoted field a
      // quote after the first character is plain text.
      if (i < line.size() && !IsBlank(line[i])) {
        error = L"a quoted field runs into other text";
        return false;
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) field += line[i++];
    }
    // An empty pair of quotes still adds a field, which keeps the title in third place when the
    // output is left to its default.
    fields.push_back(field);
  }
  return true;
}

bool ParseUrlList(const std::wstring& text, std::vector<SJob>& jobs, std::wstring& error) {
  size_t start = 0;
  int lineNumber = 0;
  // At the last line end equals the text size, so start becomes size + 1 and the loop ends. A
  // final line feed only adds one empty line, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;

    std::vector<std::wstring> fields;
    std::wstring reason;
    if (!SplitListLine(line, fields, reason)) {
      error = L"line " + std::to_wstring(lineNumber) + L": " + reason;
      return false;
    }
    // An empty quoted first field is no problem here: index 0 of an empty string reads as a null
    // character, and the check for an empty URL below reports it.
    if (fields.empty() || fields[0][0] == L'#') continue;
    if (fields.size() > 3) {
      error = L"line " + std::to_wstring(lineNumber) + L": more than URL, output and title";
      return false;
    }
    if (fields[0].empty()) {
      error = L"line " + std::to_wstring(lineNumber) + L": the URL is empty";
      return false;
    }
    SJob job;
    job.url = fields[0];
    // Fields not given stay empty, which ResolveJobs takes as a request for its defaults.
    if (fields.size() > 1) job.output = fields[1];
    if (fields.size() > 2) job.title = fields[2];
    jobs.push_back(job);
  }
  return true;
}

bool ReadUrlList(const std::wstring& path, std::vector<SJob>& jobs, std::wstring& error) {
  std::string bytes;
  DWORD readError = 0;
  bool ok = false;
  if (path == L"-") {
    ok = ReadAll(::GetStdHandle(STD_INPUT_HANDLE), bytes, readError);
  } else {
    // Sharing for writing lets the list be read while another program has it open for writing.
    qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      readError = ::GetLastError();
    } else {
      ok = ReadAll(file.get(), bytes, readError);
    }
  }
  if (!ok) {
    error = L"cannot read the list " + path + L" (Windows error " + std::to_wstring(readError) + L")";
    return false;
  }
  std::wstring reason;
  if (!ParseUrlList(DecodeListBytes(bytes), jobs, reason)) {
    error = path + L": " + reason;
    return false;
  }
  return true;
}

}  // namespace zarnget
