// Captures the lines the process logs, at every level, for tests that check log texts.
//
// Install() adds a capturing appender to the process-wide sender and opens the threshold to
// trace; the sender owns the appender, the captured lines live in a process-wide store
// guarded by its own mutex (lines arrive on any logging thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::itemtest {

struct SCapturedLine {
  int32_t level = 0;
  std::wstring tag;
  std::wstring text;
};

class CLogCapture {
 public:
  // Idempotent.
  static void Install();
  static void Clear();
  static std::vector<SCapturedLine> Lines();
  // The texts of the captured lines of one level, in order.
  static std::vector<std::wstring> Texts(int32_t level);
};

}  // namespace qvl::itemtest
