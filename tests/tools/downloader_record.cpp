/*
 * Stores and reloads the log through which a test learns what the downloader did. Writing escapes
 * the payload, converts the line to UTF-8 and appends it; reading loads all bytes, cuts them at
 * line feeds, then undoes the conversion and the escaping in reverse order. No state is kept
 * between calls, so writer and reader meet only if they agree on folder and ids.
 */
#include "downloader_record.h"

#include "sys/unique_handle.h"
#include "sys/win.h"

namespace qvl::testtools {
namespace {

std::string toUtf8(const std::wstring& text) {
  // The Windows call fails for a length of 0, so empty text is answered here. Otherwise the first
  // call measures and the second converts.
  if (text.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
  }
  return result;
}

std::wstring fromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::wstring escape(const std::wstring& text) {
  std::wstring result;
  for (wchar_t c : text) {
    // The backslash itself must be doubled, or a payload holding a literal backslash and n would
    // be read back as a line feed.
    if (c == L'\\') {
      result += L"\\\\";
    } else if (c == L'\n') {
      result += L"\\n";
    } else if (c == L'\r') {
      result += L"\\r";
    } else {
      result += c;
    }
  }
  return result;
}

std::wstring unescape(const std::wstring& text) {
  std::wstring result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    // Stepping past the backslash consumes the pair as a whole, so a doubled backslash followed by
    // n yields one backslash and an n. A lone backslash at the end is kept.
    const wchar_t next = text[++i];
    result += next == L'n' ? L'\n' : next == L'r' ? L'\r' : next;
  }
  return result;
}

}  // namespace

std::wstring RecordFolder() {
  wchar_t folder[MAX_PATH] = {};
  DWORD units = ::GetEnvironmentVariableW(L"ZARN_TEST_RECORD_DIR", folder, MAX_PATH);
  // A value that does not fit makes the call return the size it needs, so a result of MAX_PATH or
  // more means the buffer holds no usable path.
  if (units == 0 || units >= MAX_PATH) units = ::GetCurrentDirectoryW(MAX_PATH, folder);
  if (units == 0 || units >= MAX_PATH) return L".";
  return std::wstring(folder, units);
}

std::wstring RecordPath(const std::wstring& processId, const std::wstring& id) {
  std::wstring folder = RecordFolder();
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + L"zarn_" + processId + L"_" + id + L".rec";
}

std::wstring RecordPath(uint32_t processId, uint64_t id) {
  return RecordPath(std::to_wstring(processId), std::to_wstring(id));
}

bool AppendRecord(const std::wstring& path, const std::wstring& kind, const std::wstring& payload) {
  // Append access without general write access makes each write land at the current end of the
  // file.
  qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // The kind is not escaped and must hold neither a space nor a line break, since the reader
  // splits at the first space.
  const std::string line = toUtf8(kind + L" " + escape(payload)) + "\n";
  DWORD written = 0;
  return ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

std::vector<SRecordEntry> ReadRecord(const std::wstring& path) {
  std::vector<SRecordEntry> entries;
  qvl::sys::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return entries;
  std::string content;
  char chunk[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) content.append(chunk, read);

  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    // Cutting before decoding is sound because a line feed byte cannot occur inside a multi-byte
    // UTF-8 character.
    const std::wstring line = fromUtf8(content.substr(start, end - start));
    start = end + 1;
    const size_t space = line.find(L' ');
    SRecordEntry entry;
    // For "cbpipe failed 5" the kind is "cbpipe" and the payload "failed 5". Without a space the
    // whole line becomes the kind.
    entry.kind = line.substr(0, space);
    if (space != std::wstring::npos) entry.payload = unescape(line.substr(space + 1));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::wstring> RecordPayloads(const std::vector<SRecordEntry>& entries, const std::wstring& kind) {
  std::vector<std::wstring> payloads;
  for (const SRecordEntry& entry : entries) {
    if (entry.kind == kind) payloads.push_back(entry.payload);
  }
  return payloads;
}

}  // namespace qvl::testtools
