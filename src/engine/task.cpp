#include "engine/task.h"

namespace qvl::engine {

CTask::CTask() : finished_(qvl::sys::CreateManualEvent(false)) {}

void CTask::wait() const noexcept {
  if (finished_) ::WaitForSingleObject(finished_.get(), INFINITE);
}

bool CTask::isFinished() const noexcept {
  return !finished_ || ::WaitForSingleObject(finished_.get(), 0) == WAIT_OBJECT_0;
}

void CTask::markFinished() noexcept {
  if (finished_) ::SetEvent(finished_.get());
}

}  // namespace qvl::engine
