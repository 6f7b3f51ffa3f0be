// A thread that starts through SignallingThreadStart leaves through SetEvent into system code:
// the call that signals its event returns outside the module that holds our code, so nothing
// of ours runs once a waiter may unload that module. Seen by replacing SetEvent in this
// program's import table (the jump into SetEvent goes through it) with a probe that notes
// where the call for the watched event returns to.
#include "sys/thread.h"
#include "sys/thread_exit.h"
#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <process.h>

#include <atomic>
#include <functional>

namespace {

using qvl::sys::UniqueHandle;
using SetEventFunction = BOOL(WINAPI*)(HANDLE);

std::atomic<HANDLE> g_watched{nullptr};
std::atomic<void*> g_returnAddress{nullptr};
SetEventFunction g_realSetEvent = nullptr;

__attribute__((noinline)) BOOL WINAPI ProbeSetEvent(HANDLE event) {
  if (event != nullptr && event == g_watched.load()) g_returnAddress.store(__builtin_return_address(0));
  return g_realSetEvent(event);
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!::GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return nullptr;
  return module;
}

// The import-table slots of module that hold target.
std::vector<ULONG_PTR*> ImportSlotsOf(HMODULE module, ULONG_PTR target) {
  std::vector<ULONG_PTR*> slots;
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return slots;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); thunk->u1.Function != 0; ++thunk) {
      if (thunk->u1.Function == target) slots.push_back(reinterpret_cast<ULONG_PTR*>(&thunk->u1.Function));
    }
  }
  return slots;
}

// For its lifetime, SetEvent calls of the module that holds the thread start go through
// ProbeSetEvent.
class CSetEventProbe {
 public:
  explicit CSetEventProbe(HANDLE watched) {
    g_realSetEvent = reinterpret_cast<SetEventFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetEvent")));
    g_watched.store(watched);
    g_returnAddress.store(nullptr);
    slots_ = ImportSlotsOf(ModuleOf(reinterpret_cast<const void*>(qvl::sys::SignallingThreadStart)),
                           reinterpret_cast<ULONG_PTR>(g_realSetEvent));
    for (ULONG_PTR* slot : slots_) write(slot, reinterpret_cast<ULONG_PTR>(&ProbeSetEvent));
  }
  ~CSetEventProbe() {
    for (ULONG_PTR* slot : slots_) write(slot, reinterpret_cast<ULONG_PTR>(g_realSetEvent));
    g_watched.store(nullptr);
  }
  bool installed() const { return g_realSetEvent != nullptr && !slots_.empty(); }

 private:
  static void write(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    ::VirtualProtect(slot, sizeof *slot, old, &old);
  }
  std::vector<ULONG_PTR*> slots_;
};

class NoWork : public qvl::sys::IThreadFunction {
 public:
  void Run(int) override { ++runs; }
  std::atomic<int> runs{0};
};

struct SStarted {
  HANDLE event;   // the event the thread signals as its last act
  HANDLE thread;  // the thread
};

TEST(SignallingThread, TheSignalReturnsOutsideOurModuleAndTheThreadEndsWithItsCode) {
  // The two ways our threads start: the bare routine (the engine's task pool) and CThread.
  UniqueHandle bareEvent = qvl::sys::CreateManualEvent(false);
  UniqueHandle bareThread;
  struct SBare {
    static HANDLE body(void* event) { return static_cast<HANDLE>(event); }
  };
  qvl::sys::SSignallingThread bare{&SBare::body, bareEvent.get()};
  NoWork work;
  qvl::sys::CThread<1> wrapped;
  wrapped.setFunction(&work);

  const struct {
    const char* name;
    HANDLE event;
    std::function<HANDLE()> start;
  } cases[] = {
      {"SignallingThreadStart", bareEvent.get(),
       [&] {
         bareThread.reset(reinterpret_cast<HANDLE>(
             ::_beginthreadex(nullptr, 0, qvl::sys::SignallingThreadStart, &bare, 0, nullptr)));
         return bareThread.get();
       }},
      {"CThread", wrapped.finishedEvent(),
       [&] {
         ::ResetEvent(wrapped.finishedEvent());  // set while no thread runs
         return wrapped.Start() == qvl::sys::kThreadStarted ? wrapped.threadHandle() : nullptr;
       }},
  };
  const HMODULE ours = ModuleOf(reinterpret_cast<const void*>(qvl::sys::SignallingThreadStart));
  ASSERT_NE(ours, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSetEventProbe probe(c.event);
    ASSERT_TRUE(probe.installed());
    const HANDLE thread = c.start();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(::WaitForSingleObject(c.event, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    void* returnAddress = g_returnAddress.load();
    ASSERT_NE(returnAddress, nullptr) << "the event was not set through SetEvent";
    EXPECT_NE(ModuleOf(returnAddress), ours) << "SetEvent returned into our module, at " << returnAddress;
    EXPECT_NE(ModuleOf(returnAddress), nullptr) << "SetEvent returned into no module, at " << returnAddress;
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, qvl::sys::kSignallingThreadExitCode);
  }
  EXPECT_EQ(work.runs.load(), 1);
}

}  // namespace
