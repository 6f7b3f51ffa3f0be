// A thread that starts through SignallingThreadStart leaves through the call that signals its
// event (SetEvent on x86, NtSetEvent on x64) into system code: that call returns outside the
// module that holds our code, so nothing of ours runs once a waiter may unload that module.
// Seen by replacing the signalling function in this program's import table (the jump into it
// goes through it) with a probe that notes where the call for the watched event returns to.
#include "sys/thread.h"
#include "sys/thread_exit.h"
#include "sys/unique_handle.h"

#include <gtest/gtest.h>

#include <process.h>

#include <atomic>
#include <functional>

namespace {

using qvl::sys::UniqueHandle;
std::atomic<HANDLE> g_watched{nullptr};
std::atomic<void*> g_returnAddress{nullptr};

#if defined(_WIN64)
using SignalFunction = LONG(WINAPI*)(HANDLE, LONG*);
constexpr const wchar_t* kSignalModule = L"ntdll.dll";
constexpr const char* kSignalName = "NtSetEvent";
SignalFunction g_realSignal = nullptr;

__attribute__((noinline)) LONG WINAPI ProbeSignal(HANDLE event, LONG* previous) {
  if (event != nullptr && event == g_watched.load()) g_returnAddress.store(__builtin_return_address(0));
  return g_realSignal(event, previous);
}
#else
using SignalFunction = BOOL(WINAPI*)(HANDLE);
constexpr const wchar_t* kSignalModule = L"kernel32.dll";
constexpr const char* kSignalName = "SetEvent";
SignalFunction g_realSignal = nullptr;

__attribute__((noinline)) BOOL WINAPI ProbeSignal(HANDLE event) {
  if (event != nullptr && event == g_watched.load()) g_returnAddress.store(__builtin_return_address(0));
  return g_realSignal(event);
}
#endif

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

// For its lifetime, the signalling calls of the module that holds the thread start go through
// ProbeSignal.
class CSignalProbe {
 public:
  explicit CSignalProbe(HANDLE watched) {
    g_realSignal = reinterpret_cast<SignalFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(kSignalModule), kSignalName)));
    g_watched.store(watched);
    g_returnAddress.store(nullptr);
    slots_ = ImportSlotsOf(ModuleOf(reinterpret_cast<const void*>(qvl::sys::SignallingThreadStart)),
                           reinterpret_cast<ULONG_PTR>(g_realSignal));
    for (ULONG_PTR* slot : slots_) write(slot, reinterpret_cast<ULONG_PTR>(&ProbeSignal));
  }
  ~CSignalProbe() {
    for (ULONG_PTR* slot : slots_) write(slot, reinterpret_cast<ULONG_PTR>(g_realSignal));
    g_watched.store(nullptr);
  }
  bool installed() const { return g_realSignal != nullptr && !slots_.empty(); }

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
    CSignalProbe probe(c.event);
    ASSERT_TRUE(probe.installed());
    const HANDLE thread = c.start();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(::WaitForSingleObject(c.event, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    void* returnAddress = g_returnAddress.load();
    ASSERT_NE(returnAddress, nullptr) << "the event was not set through " << kSignalName;
    EXPECT_NE(ModuleOf(returnAddress), ours) << kSignalName << " returned into our module, at " << returnAddress;
    EXPECT_NE(ModuleOf(returnAddress), nullptr) << kSignalName << " returned into no module, at " << returnAddress;
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, qvl::sys::kSignallingThreadExitCode);
  }
  EXPECT_EQ(work.runs.load(), 1);
}

}  // namespace
