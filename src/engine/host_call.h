// Which call into the host, if any, the calling thread is inside of.
//
// The engine opens a CHostCallScope around every notification it delivers and every
// send-RTMP call it forwards. Exported functions that wait for the engine's threads read
// CurrentHostCall() first: called from inside such a call, they would wait for the very
// thread that runs them.
//
// Threads: any; each thread sees only its own scopes. A scope lives on the stack of the
// thread that opened it and restores the previous one when it closes, so scopes nest.
#pragma once

#include <cstdint>

namespace qvl::engine {

enum class HostCallKind { kNone, kNotification, kSendRtmp };

struct HostCall {
  HostCallKind kind = HostCallKind::kNone;
  uint64_t id = 0;  // the download the call is about
};

class CHostCallScope {
 public:
  CHostCallScope(HostCallKind kind, uint64_t id) noexcept;
  ~CHostCallScope();
  CHostCallScope(const CHostCallScope&) = delete;
  CHostCallScope& operator=(const CHostCallScope&) = delete;

 private:
  HostCall call_;
  const HostCall* outer_;
};

// The innermost open scope of the calling thread; kind kNone outside every scope.
HostCall CurrentHostCall() noexcept;

}  // namespace qvl::engine
