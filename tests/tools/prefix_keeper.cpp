// Keeps a test prefix's background programs alive for a whole test run. Wine ends a prefix's
// services (services.exe, winedevice.exe, plugplay.exe, rpcss.exe ...) and its desktop a few
// seconds after the last ordinary program of the prefix has ended; the next test program then
// starts them again, and they inherit that program's standard output and error. CTest waits on
// those pipes, so the test counts as running until they end, long after it passed: a "time-out".
// Started by the run's first fixture (cmake/wineserver.sh) with no pipes of CTest's, this
// program holds the desktop and waits until the run's cleanup ends the prefix.
#include "sys/win.h"

int main() {
  ::GetDesktopWindow();  // the desktop (explorer.exe /desktop) is started now, by this program
  ::Sleep(INFINITE);
  return 0;
}
