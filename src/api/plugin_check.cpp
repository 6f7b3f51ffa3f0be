#include "api/plugin_check.h"

#include "sys/win.h"

#include <objbase.h>

namespace qvl::api {
namespace {

// {D27CDB6E-AE6D-11CF-96B8-444553540000}: the control's class.
constexpr CLSID kFlashControlClass = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {D27CDB6C-AE6D-11CF-96B8-444553540000}: its scripting interface.
constexpr IID kFlashControlInterface = {0xD27CDB6C, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

bool IsFlashControlInstalled() noexcept {
  const HRESULT initialized = ::CoInitialize(nullptr);
  IUnknown* control = nullptr;
  const HRESULT created = ::CoCreateInstance(kFlashControlClass, nullptr, kAnyServer, kFlashControlInterface,
                                             reinterpret_cast<void**>(&control));
  const bool installed = SUCCEEDED(created) && control != nullptr;
  if (control != nullptr) control->Release();
  // S_OK and S_FALSE both took a reference on the thread's COM state.
  if (SUCCEEDED(initialized)) ::CoUninitialize();
  return installed;
}

}  // namespace qvl::api
