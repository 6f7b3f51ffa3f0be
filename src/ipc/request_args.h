// The argument syntax of callback-pipe requests: a command line, split as CommandLineToArgvW
// splits it, of "/key value" or "-key value" pairs (keys compared without regard to case).
// A token that begins with '/' or '-' is never a value; absent keys keep their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::ipc {

class CRequestArgs {
 public:
  explicit CRequestArgs(const std::wstring& text);

  int32_t getInt(const wchar_t* key) const;    // as _wtoi; 0 when absent
  int64_t getInt64(const wchar_t* key) const;  // as _wtoi64; 0 when absent
  float getFloat(const wchar_t* key) const;    // decimal with '.', 0 when absent or out of float range
  std::wstring getText(const wchar_t* key) const;  // empty when absent

 private:
  const std::wstring* find(const wchar_t* key) const;
  std::vector<std::wstring> tokens_;
};

}  // namespace qvl::ipc
