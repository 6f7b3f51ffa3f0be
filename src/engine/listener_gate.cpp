#include "engine/listener_gate.h"

#include <algorithm>

namespace qvl::engine {

CListenerGate::CCall::CCall(CListenerGate& gate) : gate_(gate) {
  std::lock_guard<std::mutex> guard(gate_.lock_);
  entry_ = gate_.calls_.insert(gate_.calls_.end(), SCall{gate_.epoch_, std::this_thread::get_id()});
}

CListenerGate::CCall::~CCall() {
  {
    std::lock_guard<std::mutex> guard(gate_.lock_);
    gate_.calls_.erase(entry_);
  }
  gate_.closed_.notify_all();
}

void CListenerGate::waitForEarlierCalls() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(lock_);
  const uint64_t now = ++epoch_;
  closed_.wait(guard, [&] {
    return std::none_of(calls_.begin(), calls_.end(),
                        [&](const SCall& call) { return call.epoch < now && call.thread != self; });
  });
}

}  // namespace qvl::engine
