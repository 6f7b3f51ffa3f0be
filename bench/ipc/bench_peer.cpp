// bench_peer <name> <count>: the downloader's side of the round-trip benchmark. Opens
// \\.\pipe\<name> and, count times, sends one progress request and waits for its answer.
// Last it prints its own CPU time (user + kernel, 100 ns units): the benchmark reads it
// from here because GetProcessTimes on another process is not reliable under Wine.
#include "ipc/frame.h"
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  if (!::WaitNamedPipeW(path.c_str(), 20000)) return 2;
  qvl::sys::UniqueHandle pipe(
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pipe) return 3;
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);

  std::vector<uint8_t> request(qvl::ipc::kFrameBufferSize);
  const size_t size = qvl::ipc::EncodeFrame(
      qvl::ipc::REQ_TYPE_PROGRESS, L"/downloadedbytes 1048576 /progress 12.5 /time 30 /speed 65536.5", request.data());
  std::vector<uint8_t> answer(qvl::ipc::kFrameBufferSize);
  for (long i = 0; i < count; ++i) {
    DWORD done = 0;
    if (!::WriteFile(pipe.get(), request.data(), static_cast<DWORD>(size), &done, nullptr)) return 4;
    if (!::ReadFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &done, nullptr)) return 5;
  }
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 6;
  const auto value = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  std::printf("%llu\n", value(kernel) + value(user));
  return 0;
}
