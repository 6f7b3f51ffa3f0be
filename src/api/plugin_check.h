// Whether the Shockwave Flash ActiveX control can be created on this machine.
#pragma once

namespace qvl::api {

// Creates the control's object on the calling thread and releases it at once. The thread's
// COM state is left as it was: a successful CoInitialize here is balanced before returning.
bool IsFlashControlInstalled() noexcept;

}  // namespace qvl::api
