// A value packed together with the critical section that guards it.
#pragma once

#include "sys/locker.h"

#include <utility>

namespace qvl::sync {

// Every access copies in or out under the lock; update() runs a function on the value under
// it. Used by the logger and for every value of a download item. Its destructor is virtual.
template <typename T>
class CSafeData {
 public:
  CSafeData() = default;
  explicit CSafeData(T value) : value_(std::move(value)) {}
  virtual ~CSafeData() = default;
  CSafeData(const CSafeData&) = delete;
  CSafeData& operator=(const CSafeData&) = delete;

  T get() const {
    auto guard = section_.Guard();
    return value_;
  }
  void set(T value) {
    auto guard = section_.Guard();
    value_ = std::move(value);
  }
  // Runs fn(value&) under the lock and returns its result. fn must not call out of the object.
  template <typename Fn>
  auto update(Fn&& fn) {
    auto guard = section_.Guard();
    return fn(value_);
  }

 private:
  mutable CriticalSection section_;
  T value_{};
};

}  // namespace qvl::sync
