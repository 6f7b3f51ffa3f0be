#include "sys/thread_exit.h"

#include <cstddef>

#if defined(__x86_64__)

// x64: the start routine calls the body, then leaves its frame as it found it and jumps to
// NtSetEvent, a tail call. NtSetEvent then returns, with STATUS_SUCCESS (0), to the routine's
// own caller, the C runtime's thread start in msvcrt.dll, which ends the thread with that value
// as its exit code (_endthreadex), as the x86 routine ends with 0. ExitThread cannot be planted
// as the return address as on x86: its exit code travels in rcx, which the call does not keep,
// and setting it afterwards would take an instruction of ours. Returning to the thread start
// needs no such instruction. (kernel32's SetEvent would return TRUE, and the thread would end
// with exit code 1; a process that Wine terminates while such a thread is ending can then
// carry that 1 instead of the code given to TerminateProcess.)
//
//   on entry        [rsp] = return address into the thread start, rsp = 8 mod 16, and the
//                   caller's 32 bytes of shadow space above it
//   sub 40          32 bytes of shadow space for the body, and rsp = 0 mod 16 at the call
//   call body       rcx = context; the event comes back in rax
//   rcx, rdx        the event, and no previous state wanted (NtSetEvent's two arguments)
//   add 40, jmp     rsp as on entry, so NtSetEvent sees the frame of a call from the thread
//                   start itself, its return address at [rsp]
//
// The unwind data (.seh_*) lets debuggers and exceptions walk through the routine; the
// add-then-jump is an epilogue form the x64 unwinder recognises.
__asm__(
    ".text\n"
    ".globl zarnSignallingThreadStart\n"
    ".def zarnSignallingThreadStart; .scl 2; .type 32; .endef\n"
    ".seh_proc zarnSignallingThreadStart\n"
    "zarnSignallingThreadStart:\n"
    "  subq $40, %rsp\n"
    "  .seh_stackalloc 40\n"
    "  .seh_endprologue\n"
    "  movq (%rcx), %rax\n"   // body
    "  movq 8(%rcx), %rcx\n"  // context, the body's argument
    "  callq *%rax\n"
    "  movq %rax, %rcx\n"  // the event
    "  xorl %edx, %edx\n"  // PreviousState: none
    "  addq $40, %rsp\n"
    "  rex.W jmp *__imp_NtSetEvent(%rip)\n"
    ".seh_endproc\n");

static_assert(sizeof(qvl::sys::SSignallingThread) == 16 && offsetof(qvl::sys::SSignallingThread, context) == 8,
              "the start routine reads the record at these offsets");

#elif defined(__i386__)

// x86: the thread ends through ExitThread directly. The stack that the jump into SetEvent
// leaves, from the top down:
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

extern "C" unsigned __stdcall zarnSignallingThreadStart(void* signallingThread) {
  const auto* start = static_cast<const qvl::sys::SSignallingThread*>(signallingThread);
  zarnSignalAndExitThread(start->body(start->context));
}

#else
#error "a thread start that signals its end is written for x86 and x64 only"
#endif
