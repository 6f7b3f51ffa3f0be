// pipe_peer: plays the downloader's side of both pipes for the ipc tests, in a process of
// its own. Everything it receives is printed to stdout, one line each, as hexadecimal bytes.
//
//   pipe_peer client <name> <action>...   open \\.\pipe\<name> and run the actions in order:
//       w:<hex>   write the bytes as one message
//       r         read one message; prints "ANS <hex>" or "ERR <code>"
//       hold      read until the server ends the connection; prints "CLOSED <code>"
//       stall     print "STALLED" and never read again (the test ends the process)
//     Prints "CONNECTED" once the pipe is open; the process exit closes it.
//
//   pipe_peer serve <name> <answer>...    create \\.\pipe\<name>, print "READY", accept one
//     client and read its requests, printing "REQ <hex>" for each. The n-th request is
//     answered by the n-th answer:
//       a:<hex>   the bytes as the answer message (a: alone sends an empty message)
//       echo      the request's own bytes
//       none      no answer
//       big:<n>   an answer message of n bytes 0x41, beyond any answer buffer
//       echo-all  echo this request and every later one
//       defer     no answer now; it is sent (as echo) right after the next request arrives,
//                 before that request's own answer
//     Requests beyond the list are not answered. Ends when the client closes its end.
#include "sys/unique_handle.h"
#include "sys/win.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using qvl::sys::UniqueHandle;

constexpr DWORD kBufferSize = 65535;

std::string ToHex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::vector<unsigned char> FromHex(const std::wstring& text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool WriteMessage(HANDLE pipe, const std::vector<unsigned char>& bytes) {
  DWORD written = 0;
  return ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
}

// One whole message; false with error set when the read fails.
bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& bytes, DWORD& error) {
  bytes.assign(kBufferSize, 0);
  DWORD read = 0;
  if (!::ReadFile(pipe, bytes.data(), kBufferSize, &read, nullptr)) {
    error = ::GetLastError();
    return false;
  }
  bytes.resize(read);
  return true;
}

int RunClient(const std::wstring& name, int argc, wchar_t** argv) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  if (!::WaitNamedPipeW(path.c_str(), 20000)) return 2;
  UniqueHandle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pipe) return 3;
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  PrintLine("CONNECTED");

  for (int i = 0; i < argc; ++i) {
    const std::wstring action = argv[i];
    std::vector<unsigned char> bytes;
    DWORD error = 0;
    if (action.rfind(L"w:", 0) == 0) {
      if (!WriteMessage(pipe.get(), FromHex(action.substr(2)))) PrintLine("WERR " + std::to_string(::GetLastError()));
    } else if (action == L"r") {
      PrintLine(ReadMessage(pipe.get(), bytes, error) ? "ANS " + ToHex(bytes) : "ERR " + std::to_string(error));
    } else if (action == L"stall") {
      PrintLine("STALLED");
      ::Sleep(INFINITE);
    } else if (action == L"hold") {
      while (ReadMessage(pipe.get(), bytes, error)) PrintLine("ANS " + ToHex(bytes));
      PrintLine("CLOSED " + std::to_string(error));
    } else {
      return 4;
    }
  }
  return 0;
}

int RunServer(const std::wstring& name, int argc, wchar_t** argv) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  UniqueHandle pipe(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kBufferSize,
                                       kBufferSize, 0, nullptr));
  if (!pipe) return 2;
  PrintLine("READY");
  // A client that connected and closed again before this call (ERROR_NO_DATA) was a client all
  // the same: the reads below then see the pipe end at once.
  if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED &&
      ::GetLastError() != ERROR_NO_DATA) {
    return 3;
  }

  std::vector<std::vector<unsigned char>> deferred;
  bool echoAll = false;
  for (int n = 0;; ++n) {
    std::vector<unsigned char> request;
    DWORD error = 0;
    if (!ReadMessage(pipe.get(), request, error)) break;
    PrintLine("REQ " + ToHex(request));
    for (const auto& late : deferred) WriteMessage(pipe.get(), late);
    deferred.clear();
    if (!echoAll && n >= argc) continue;
    const std::wstring answer = echoAll ? L"echo" : argv[n];
    if (answer == L"echo-all") echoAll = true;
    if (answer.rfind(L"a:", 0) == 0) {
      WriteMessage(pipe.get(), FromHex(answer.substr(2)));
    } else if (answer.rfind(L"big:", 0) == 0) {
      WriteMessage(pipe.get(), std::vector<unsigned char>(std::stoul(answer.substr(4)), 0x41));
    } else if (answer == L"echo" || answer == L"echo-all") {
      WriteMessage(pipe.get(), request);
    } else if (answer == L"defer") {
      deferred.push_back(request);
    } else if (answer != L"none") {
      return 4;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"client") return RunClient(argv[2], argc - 3, argv + 3);
  if (mode == L"serve") return RunServer(argv[2], argc - 3, argv + 3);
  return 1;
}
