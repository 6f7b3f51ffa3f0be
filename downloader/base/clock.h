// A monotonic millisecond clock, injected into the parts that keep deadlines so they can be
// driven by a test or a fuzz input instead of real time. Used on the download thread only.
#pragma once

#include <cstdint>

namespace zarn {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since some fixed start; never goes backwards.
  virtual uint64_t nowMs() const = 0;
};

}  // namespace zarn
