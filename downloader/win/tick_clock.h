// The system's monotonic millisecond clock (GetTickCount64), for the real download.
#pragma once

#include "base/clock.h"

#include "sys/win.h"

namespace zarn {

class CTickClock : public IClock {
 public:
  uint64_t nowMs() const override { return ::GetTickCount64(); }
};

}  // namespace zarn
