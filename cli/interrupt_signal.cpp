#include "interrupt_signal.h"

namespace zarnget {
namespace {
// The system gives a closing console about five seconds before it ends the process.
constexpr DWORD kCloseWaitMs = 4500;
}  // namespace

CInterruptSignal* CInterruptSignal::instance_ = nullptr;

CInterruptSignal::CInterruptSignal()
    : interrupted_(qvl::sys::CreateManualEvent(false)), finished_(qvl::sys::CreateManualEvent(false)) {
  instance_ = this;
  // A parent that started us in a new process group turned Ctrl+C off; take it back.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(&CInterruptSignal::Handler, TRUE);
}

CInterruptSignal::~CInterruptSignal() {
  ::SetConsoleCtrlHandler(&CInterruptSignal::Handler, FALSE);
  instance_ = nullptr;
}

BOOL WINAPI CInterruptSignal::Handler(DWORD type) {
  CInterruptSignal* self = instance_;
  if (!self) return FALSE;
  ::SetEvent(self->interrupted_.get());
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    ::WaitForSingleObject(self->finished_.get(), kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace zarnget
