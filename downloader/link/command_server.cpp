#include "link/command_server.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/user_only_security.h"

namespace zarn {

using qvl::ipc::EIoOutcome;
using qvl::ipc::SDeadline;
using qvl::ipc::SIoStatus;

CCommandServer::CCommandServer(ICommandHandler& handler)
    : handler_(handler),
      quit_(qvl::sys::CreateManualEvent(false)),
      receiveBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]),
      sendBuffer_(new uint8_t[qvl::ipc::kFrameBufferSize]) {
  thread_.setFunction(this);
}

CCommandServer::~CCommandServer() { Stop(); }

DWORD CCommandServer::Start(const std::wstring& name, DWORD hostProcessId) {
  if (!quit_ || !pipe_.ready()) return ERROR_NOT_ENOUGH_MEMORY;
  qvl::sys::CUserOnlySecurity security;
  if (!security.valid()) return security.error() != 0 ? security.error() : ERROR_ACCESS_DENIED;
  qvl::sys::UniqueHandle pipe;
  const DWORD created = qvl::ipc::CreateFirstPipeInstance(
      qvl::ipc::LocalPipePath(name), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      static_cast<DWORD>(qvl::ipc::kFrameBufferSize), 0, security.attributes(), pipe);
  if (created != 0) return created;
  pipe_.reset(std::move(pipe));
  hostProcessId_ = hostProcessId;
  return thread_.Start();
}

void CCommandServer::Stop() {
  if (!thread_.hasThread()) return;
  ::SetEvent(quit_.get());
  thread_.waitFinished();
}

bool CCommandServer::quitting() const { return ::WaitForSingleObject(quit_.get(), 0) == WAIT_OBJECT_0; }

void CCommandServer::Run(int) {
  while (!quitting()) {
    const SIoStatus connected = pipe_.Connect(SDeadline::Never(), quit_.get());
    if (connected.outcome == EIoOutcome::kStopped) break;
    // The name can be guessed: a client of any other process is sent away unheard.
    if (connected.done() && qvl::ipc::PipeClientProcessId(pipe_.get()) == hostProcessId_) Serve();
    ::DisconnectNamedPipe(pipe_.get());
  }
}

void CCommandServer::Serve() {
  for (;;) {
    const SIoStatus received = pipe_.Read(receiveBuffer_.get(), static_cast<DWORD>(qvl::ipc::kFrameBufferSize),
                                          SDeadline::Never(), quit_.get());
    if (!received.done()) return;  // client gone, or quitting
    Answer(receiveBuffer_.get(), received.bytes);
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
    std::wstring text =
        qvl::ipc::DecodeFrameText(frame + qvl::ipc::kFrameHeaderSize, length < present ? length : present);
    // The text is a zero-terminated string to everyone who reads it.
    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    answer = handler_.OnCommand(type, text);
  }
  if (answer.size() > qvl::ipc::kMaxFrameTextUnits) answer.resize(qvl::ipc::kMaxFrameTextUnits);
  const size_t frameSize = qvl::ipc::EncodeFrame(type, answer, sendBuffer_.get());
  // The answer is written even when the server is asked to quit meanwhile: a "/stop" is
  // answered only once the stopped report has gone out, and the library waits for it.
  pipe_.Write(sendBuffer_.get(), static_cast<DWORD>(frameSize), SDeadline::In(kWriteTimeoutMs), nullptr);
}

}  // namespace zarn
