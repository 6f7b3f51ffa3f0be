// zarn.exe: the downloader the library starts for each download. A GUI-subsystem program
// without a window, so no console appears when a GUI host starts it.
//
//   1. command line (wrong key or missing arguments: exit 2 at once, nothing touched)
//   2. command pipe created, its thread started (within a second of the start); it serves
//      only the host process named by /pid
//   3. callback pipe opened, and only when the host process serves it (no library to report
//      to: exit 3)
//   4. the download, then exactly one end report: 28 completed, 27 stopped, 25 failed
//   5. the command thread finishes a pending "/stop" answer; exit 0
#include "link/command_handler.h"
#include "app/command_line.h"
#include "link/command_server.h"
#include "app/download.h"

#include "ipc/frame.h"
#include "ipc/pipe_names.h"
#include "sys/win.h"

#include <winsock2.h>

#include <exception>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitBadArguments = 2;
constexpr int kExitNoLibrary = 3;
constexpr uint32_t kCallbackConnectMs = 2000;

// detail: more words for the library's log after the two codes ("/option name"), or empty.
void SendEndReport(zarn::CCallbackLink& link, const zarn::SOutcome& outcome, const std::wstring& detail,
                   uint32_t timeoutMs) {
  switch (outcome.end) {
    case zarn::EEnd::kCompleted:
      // A format-2 file that could not be rewritten stays fragmented; the report says so.
      link.Request(qvl::ipc::REQ_TYPE_COMPLETED,
                   outcome.fastStartError == 0 ? std::wstring()
                                               : L"/faststart failed /error " + std::to_wstring(outcome.fastStartError),
                   timeoutMs);
      break;
    case zarn::EEnd::kStopped:
      link.Request(qvl::ipc::REQ_TYPE_STOPPED, L"", timeoutMs);
      break;
    case zarn::EEnd::kFailed:
      link.Request(
          qvl::ipc::REQ_TYPE_ERROR,
          L"/error1 " + std::to_wstring(outcome.error1) + L" /error2 " + std::to_wstring(outcome.error2) + detail,
          timeoutMs);
      break;
  }
}

// CDownload turns its own exceptions into a failure; this catches what its construction
// throws, so an end report still goes out and exit code 3 keeps its one meaning.
zarn::SOutcome Download(const zarn::SLaunchArgs& args, zarn::CCallbackLink& link, zarn::CStopSignal& stop,
                        zarn::CStatusBoard& board, uint32_t& answerTimeout, std::wstring& detail) {
  try {
    // A second run only when the file it continued turned out to be another stream's.
    for (bool mayContinue = true;; mayContinue = false) {
      zarn::CDownload download(args, link, stop, board, mayContinue);
      const zarn::SOutcome outcome = download.Run();
      if (mayContinue && download.startsAnew() && !stop.raised()) continue;
      answerTimeout = download.answerTimeoutMs();
      // The name is letters, digits and '_' only: no quoting, and never an option's value.
      const std::string& option = download.refusedOption();
      if (!option.empty()) detail = L" /option " + std::wstring(option.begin(), option.end());
      if (download.unusableConfiguration()) detail = L" /configuration unusable";
      return outcome;
    }
  } catch (...) {
    return zarn::CDownload::FailureOf(std::current_exception());
  }
}

int RunDownloader(const zarn::SLaunchArgs& args) {
  zarn::CStopSignal stop;
  zarn::CStatusBoard board;
  zarn::CCommandHandler handler(stop, board);
  zarn::CCommandServer server(handler);
  const DWORD serverError = server.Start(qvl::ipc::CommandPipeName(args.pid, args.iid), args.pid);

  zarn::CCallbackLink link;
  link.setStopEvent(stop.event());
  if (link.Connect(qvl::ipc::CallbackPipeName(args.pid, args.iid), kCallbackConnectMs, args.pid) != 0) {
    server.Stop();
    return kExitNoLibrary;
  }

  zarn::SOutcome outcome = zarn::SOutcome::Failed(zarn::kFailCommandPipe, serverError);
  uint32_t answerTimeout = 2000;
  std::wstring detail;
  if (serverError == 0) {
    WSADATA wsa;
    const int wsaError = ::WSAStartup(MAKEWORD(2, 2), &wsa);
    if (wsaError != 0) {
      outcome = zarn::SOutcome::Failed(zarn::kFailNetworkSetup, static_cast<uint32_t>(wsaError));
    } else {
      outcome = Download(args, link, stop, board, answerTimeout, detail);
      ::WSACleanup();
    }
  }
  SendEndReport(link, outcome, detail, answerTimeout);
  handler.EndReported();
  server.Stop();
  return kExitDone;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Only the library ends a download ("/stop"); a Ctrl+C meant for a console host that
  // started us must not kill us mid-file.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  zarn::SLaunchArgs args;
  if (!zarn::CCommandLine::ParseCommandLine(::GetCommandLineW(), args) || args.key != ZARN_LAUNCH_KEY) {
    return kExitBadArguments;
  }
  return RunDownloader(args);
}
