// The library's entry point: attach creates the engine, detach tears it down.
#include "api/library.h"
#include "sys/win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      qvl::api::AttachLibrary(instance);
      ::DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      // A non-null reserved argument means the process is ending, not FreeLibrary.
      qvl::api::DetachLibrary(reserved != nullptr);
      break;
    default:
      break;
  }
  return TRUE;
}
