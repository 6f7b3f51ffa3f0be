// The download's latest figures, written by the download thread at each progress report
// and read by the command thread for the "/status" answer. Every field is guarded by lock_.
#pragma once

#include "sys/locker.h"

#include <cstdint>
#include <string>

namespace zarn {

struct SStatus {
  // starting, connecting, requesting, receiving, reconnecting, completed, stopped, failed
  std::wstring state = L"starting";
  uint64_t downloadedBytes = 0;
  double progress = 0;  // percent, 0 when the duration is unknown
  double timeSeconds = 0;
  double speed = 0;  // bytes per second over the last interval
  std::wstring output;
  uint32_t error1 = 0;
  uint32_t error2 = 0;
  uint32_t attempt = 0;   // the reconnect under way, 0 when none is
  uint32_t attempts = 0;  // reconnects allowed
};

class CStatusBoard {
 public:
  void Set(const SStatus& status) {
    auto guard = lock_.Guard();
    status_ = status;
  }
  SStatus Get() {
    auto guard = lock_.Guard();
    return status_;
  }
  // "/state receiving /downloadedbytes 1234 /progress 0 /time 5.120 /speed 40000 /output "..."",
  // in the same argument syntax as the requests on the callback pipe; during a reconnect
  // "/attempt 2 /attempts 5" follow the figures.
  std::wstring Text();

 private:
  qvl::sync::CriticalSection lock_;
  SStatus status_;  // guarded by lock_
};

}  // namespace zarn
