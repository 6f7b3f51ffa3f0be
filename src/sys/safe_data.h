// A value packed together with the critical section that guards it.
#pragma once

#include "sys/locker.h"

#include <utility>

namespace qvl::sync {

// Plain guarded value (no virtual destructor): every access copies in or out under the lock.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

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

// The guarded value of the logger and of the item's error record; its destructor is virtual.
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
