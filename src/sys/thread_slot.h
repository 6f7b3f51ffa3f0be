// CThreadSlot: one pointer per thread, in a thread-local storage index of the process.
//
// Owner: whoever creates it; the index is freed with the object. Threads: any; each thread
// sees only the value it stored itself (null until it stores one). No lock: the system keeps
// one value per thread.
#pragma once

#include "sys/unique_handle.h"

namespace qvl::sys {

class CThreadSlot {
 public:
  // Without a free index the slot stays invalid: get() gives null and set() does nothing.
  CThreadSlot() noexcept : index_(::TlsAlloc()) {}

  bool valid() const noexcept { return index_.valid(); }
  void* get() const noexcept { return valid() ? ::TlsGetValue(index_.get()) : nullptr; }
  void set(void* value) const noexcept {
    if (valid()) ::TlsSetValue(index_.get(), value);
  }

 private:
  UniqueTlsIndex index_;
};

}  // namespace qvl::sys
