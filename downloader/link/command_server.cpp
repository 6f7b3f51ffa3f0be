#include "link/command_server.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/user_only_security.h"

namespace zarn {

CCommandServer::CCommandServer(ICommandHandler& handler)
    : handler_(handler),
      quit_(qvl::sys::CreateManualEvent(false)),
      ioEvent_(qvl::sys::CreateManualEvent(false)),
      receiveBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]),
      sendBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]) {
  thread_.setFunction(this);
}

CCommandServer::~CCommandServer() { Stop(1000); }

DWORD CCommandServer::Start(const std::wstring& name) {
  if (!quit_ || !ioEvent_) return ERROR_NOT_ENOUGH_MEMORY;
  qvl::sys::CUserOnlySecurity security;
  if (!security.valid()) return security.error() != 0 ? security.error() : ERROR_ACCESS_DENIED;
  const DWORD size = static_cast<DWORD>(qvl::ipc::kFrameBufferSize);
  pipe_.reset(::CreateNamedPipeW(qvl::ipc::LocalPipePath(name).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, size, size, 0,
                                 security.attributes()));
  if (!pipe_) return ::GetLastError();
  return thread_.Start();
}

void CCommandServer::Stop(uint32_t timeoutMs) {
  if (!thread_.hasThread()) return;
  ::SetEvent(quit_.get());
  ::WaitForSingleObject(thread_.finishedEvent(), timeoutMs);
}

bool CCommandServer::Wait(BOOL started, DWORD& transferred, DWORD timeoutMs) {
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;  // the client came before ConnectNamedPipe
    if (error != ERROR_IO_PENDING) return error == ERROR_MORE_DATA;
  }
  HANDLE events[2] = {ioEvent_.get(), quit_.get()};
  const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs);
  if (woke != WAIT_OBJECT_0) {
    ::CancelIo(pipe_.get());
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &transferred, TRUE);
    return false;
  }
  if (::GetOverlappedResult(pipe_.get(), &overlapped_, &transferred, FALSE)) return true;
  return ::GetLastError() == ERROR_MORE_DATA;
}

void CCommandServer::Run(int) {
  while (::WaitForSingleObject(quit_.get(), 0) != WAIT_OBJECT_0) {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = ioEvent_.get();
    DWORD transferred = 0;
    if (!Wait(::ConnectNamedPipe(pipe_.get(), &overlapped_), transferred, INFINITE)) {
      if (::WaitForSingleObject(quit_.get(), 0) == WAIT_OBJECT_0) break;
      ::DisconnectNamedPipe(pipe_.get());
      continue;
    }
    Serve();
    ::DisconnectNamedPipe(pipe_.get());
  }
}

void CCommandServer::Serve() {
  for (;;) {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = ioEvent_.get();
    DWORD received = 0;
    const BOOL started = ::ReadFile(pipe_.get(), receiveBuffer_.get(), static_cast<DWORD>(qvl::ipc::kFrameBufferSize),
                                    nullptr, &overlapped_);
    if (!Wait(started, received, INFINITE)) return;  // client gone, or quitting
    Answer(receiveBuffer_.get(), received);
  }
}

void CCommandServer::Answer(const uint8_t* frame, DWORD size) {
  uint16_t type = 0;
  std::wstring answer;
  if (size < qvl::ipc::kFrameHeaderSize) {
    answer = L"malformed";
  } else {
    type = qvl::ipc::GetU16LE(frame);
    const size_t length = qvl::ipc::GetU16LE(frame + 2);
    const size_t present = size - qvl::ipc::kFrameHeaderSize;
    std::wstring text = qvl::ipc::DecodeFrameText(frame + qvl::ipc::kFrameHeaderSize, length < present ? length : present);
    // The text is a zero-terminated string to everyone who reads it.
    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    answer = handler_.OnCommand(type, text);
  }
  if (answer.size() > qvl::ipc::kMaxFrameTextUnits) answer.resize(qvl::ipc::kMaxFrameTextUnits);
  const size_t frameSize = qvl::ipc::EncodeFrame(type, answer, sendBuffer_.get());
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = ioEvent_.get();
  DWORD written = 0;
  // The answer is written even when the server is asked to quit meanwhile: a "/stop" is
  // answered only once the stopped report has gone out, and the library waits for it.
  HANDLE events[1] = {ioEvent_.get()};
  if (!::WriteFile(pipe_.get(), sendBuffer_.get(), static_cast<DWORD>(frameSize), nullptr, &overlapped_) &&
      ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForMultipleObjects(1, events, FALSE, kWriteTimeoutMs) != WAIT_OBJECT_0) ::CancelIo(pipe_.get());
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &written, TRUE);
  }
}

}  // namespace zarn
