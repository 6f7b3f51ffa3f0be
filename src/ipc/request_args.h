// The argument syntax of callback-pipe requests: a command line, split as CommandLineToArgvW
// splits it, of "/key value" or "-key value" pairs (keys compared without regard to case).
// A token that begins with '/' or '-' is never a value; absent keys keep their defaults.
//
// Owner: whoever reads one request; a plain value, used on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::ipc {

class CRequestArgs {
 public:
  // The text ends at its first zero unit. An empty text, or one that cannot be split,
  // carries no keys.
  explicit CRequestArgs(const std::wstring& text);

  int32_t getInt(const wchar_t* key) const;    // as _wtoi, saturating; 0 when absent
  int64_t getInt64(const wchar_t* key) const;  // as _wtoi64, saturating; 0 when absent
  // An unsigned 32-bit value (error details such as 0x800B0109 are written that way): beyond
  // 4294967295 it saturates; a negative number is taken as the 32-bit pattern of its int32.
  uint32_t getUint32(const wchar_t* key) const;    // 0 when absent
  float getFloat(const wchar_t* key) const;        // decimal with '.', 0 when absent or out of float range
  std::wstring getText(const wchar_t* key) const;  // empty when absent

  const std::vector<std::wstring>& tokens() const { return tokens_; }

 private:
  const std::wstring* find(const wchar_t* key) const;
  std::vector<std::wstring> tokens_;
};

// The conversions behind the getters, for any text.
int32_t ParseInt32(const std::wstring& text);
int64_t ParseInt64(const std::wstring& text);
uint32_t ParseUint32(const std::wstring& text);
float ParseFloat(const std::wstring& text);

}  // namespace qvl::ipc
