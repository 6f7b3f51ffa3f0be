// Move-only owners of Win32 handles. The close call of each handle kind lives in its policy,
// so CloseHandle and friends appear nowhere but here.
#pragma once

#include "sys/win.h"

#include <utility>

namespace qvl::sys {

template <typename Policy>
class UniqueResource {
 public:
  using pointer = typename Policy::pointer;

  UniqueResource() noexcept = default;
  explicit UniqueResource(pointer value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  pointer get() const noexcept { return value_; }
  bool valid() const noexcept { return Policy::isValid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  pointer release() noexcept { return std::exchange(value_, Policy::invalid()); }

  // Closes the current value (if any) and takes ownership of a new one.
  void reset(pointer value = Policy::invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (Policy::isValid(old)) Policy::close(old);
  }

  // For out-parameters of creating calls: closes what is held and hands out the slot.
  pointer* put() noexcept {
    reset();
    return &value_;
  }

 private:
  pointer value_ = Policy::invalid();
};

// Kernel handles: both null and INVALID_HANDLE_VALUE mean "none".
struct KernelHandlePolicy {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { ::CloseHandle(h); }
};

struct RegKeyPolicy {
  using pointer = HKEY;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::RegCloseKey(h); }
};

struct LocalMemoryPolicy {
  using pointer = HLOCAL;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::LocalFree(h); }
};

struct LibraryPolicy {
  using pointer = HMODULE;
  static pointer invalid() noexcept { return nullptr; }
  static bool isValid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { ::FreeLibrary(h); }
};

// Thread-local storage indexes: TLS_OUT_OF_INDEXES means "none".
struct TlsIndexPolicy {
  using pointer = DWORD;
  static pointer invalid() noexcept { return TLS_OUT_OF_INDEXES; }
  static bool isValid(pointer index) noexcept { return index != TLS_OUT_OF_INDEXES; }
  static void close(pointer index) noexcept { ::TlsFree(index); }
};

using UniqueHandle = UniqueResource<KernelHandlePolicy>;
using UniqueRegKey = UniqueResource<RegKeyPolicy>;
using UniqueLocal = UniqueResource<LocalMemoryPolicy>;
using UniqueLibrary = UniqueResource<LibraryPolicy>;
using UniqueTlsIndex = UniqueResource<TlsIndexPolicy>;

// A manual-reset, unnamed event with default security; invalid when creation failed.
inline UniqueHandle CreateManualEvent(bool signalled) {
  return UniqueHandle(::CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

}  // namespace qvl::sys
