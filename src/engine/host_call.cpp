#include "engine/host_call.h"

#include "sys/thread_slot.h"

namespace qvl::engine {

namespace {

// Created on first use and freed when the module's statics are destroyed.
const qvl::sys::CThreadSlot& Slot() noexcept {
  static const qvl::sys::CThreadSlot slot;
  return slot;
}

}  // namespace

CHostCallScope::CHostCallScope(HostCallKind kind, uint64_t id) noexcept
    : call_{kind, id}, outer_(static_cast<const HostCall*>(Slot().get())) {
  Slot().set(&call_);
}

CHostCallScope::~CHostCallScope() { Slot().set(const_cast<HostCall*>(outer_)); }

HostCall CurrentHostCall() noexcept {
  const auto* call = static_cast<const HostCall*>(Slot().get());
  return call != nullptr ? *call : HostCall{};
}

}  // namespace qvl::engine
