#include "sys/thread_exit.h"

// The stack that the jump into SetEvent leaves, from the top down:
//
//   [esp]      address of ExitThread   SetEvent's return address
//   [esp+4]    event                   SetEvent's argument (popped by its ret 4)
//   [esp+8]    0                       ExitThread's return address (never used)
//   [esp+12]   0                       ExitThread's argument, the exit code
//
// Both are __stdcall imports of kernel32; their addresses are read from the import table.
// Leaving through ExitThread instead of the C runtime's thread end is safe: msvcrt.dll
// frees its per-thread data in its own thread-detach notification.
extern "C" [[noreturn]] void __cdecl zarnSignalAndExitThread(HANDLE event);
__asm__(
    ".text\n"
    ".globl _zarnSignalAndExitThread\n"
    "_zarnSignalAndExitThread:\n"
    "  movl 4(%esp), %eax\n"
    "  pushl $0\n"
    "  pushl $0\n"
    "  pushl %eax\n"
    "  pushl __imp__ExitThread@4\n"
    "  jmp *__imp__SetEvent@4\n");

namespace qvl::sys {

void SignalAndExitThread(HANDLE event) noexcept { zarnSignalAndExitThread(event); }

}  // namespace qvl::sys
