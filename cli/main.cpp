// zarnget: downloads RTMP streams with zarnlib.dll, the way any host program would use it:
// the DLL is loaded at run time and reached only through its exported functions.
#include "command_line.h"
#include "console_output.h"
#include "download_session.h"
#include "error_text.h"
#include "exit_status.h"
#include "interrupt_signal.h"
#include "library.h"
#include "library_callback.h"
#include "notification_queue.h"
#include "output_path.h"
#include "progress_view.h"
#include "registry_override.h"
#include "url_list.h"

#include "sys/win.h"

namespace {

using zarnget::kExitFailed;
using zarnget::kExitInterrupted;
using zarnget::kExitOutputFile;
using zarnget::kExitUsage;

// What --version names besides the version: a 64-bit host needs the x64 library, and the
// other way round, so the build's architecture is worth a look.
#if defined(_WIN64)
#define ZARNGET_ARCHITECTURE L"x64"
#else
#define ZARNGET_ARCHITECTURE L"x86"
#endif

int Fail(zarnget::CConsoleOutput& output, int status, const std::wstring& reason) {
  output.Err(L"zarnget: " + reason + L"\n");
  return status;
}

// Reads the options and the list; returns -1 to go on, or the exit status.
int PrepareJobs(int argc, const wchar_t* const* argv, zarnget::CConsoleOutput& output, zarnget::SOptions& options) {
  std::wstring error;
  switch (zarnget::ParseCommandLine(argc, argv, options, error)) {
    case zarnget::ParseResult::kHelp:
      output.Out(zarnget::UsageText());
      return 0;
    case zarnget::ParseResult::kVersion:
      output.Out(L"zarnget " ZARN_VERSION L" (" ZARNGET_ARCHITECTURE L")\n");
      return 0;
    case zarnget::ParseResult::kUsageError:
      return Fail(output, kExitUsage, error);
    case zarnget::ParseResult::kRun:
      break;
  }
  if (!options.listFile.empty() && !zarnget::ReadUrlList(options.listFile, options.jobs, error)) {
    return Fail(output, kExitUsage, error);
  }
  if (options.jobs.empty()) return Fail(output, kExitUsage, L"the list " + options.listFile + L" holds no URL");
  if (!zarnget::ResolveJobs(options, options.jobs, error)) return Fail(output, kExitUsage, error);
  zarnget::AddConnectionOptions(options, options.jobs);
  // Without -c an output is written anew: one that is there is not replaced unless -y says so.
  if (!options.continueOutputs && !options.force) {
    const std::vector<std::wstring> existing = zarnget::ExistingOutputs(options.jobs);
    for (const std::wstring& path : existing) {
      output.Err(L"zarnget: " + path + L" exists already; -c continues it, -y replaces it\n");
    }
    if (!existing.empty()) return kExitOutputFile;
  }
  unsigned long folderError = 0;
  if (!options.outputFolder.empty() && !zarnget::CreateFolderTree(options.outputFolder, folderError)) {
    return Fail(output, kExitOutputFile,
                L"cannot create the folder " + options.outputFolder + L" (Windows error " +
                    std::to_wstring(folderError) + L": " + zarnget::WindowsErrorText(folderError) + L")");
  }
  // Folders named by -o or the list are made too; one that cannot be made shows up as the
  // download's own failure to create its file.
  for (const zarnget::SJob& job : options.jobs) zarnget::CreateFolderTree(zarnget::FolderOf(job.output), folderError);
  return -1;
}

zarnget::CProgressView::Mode ViewMode(const zarnget::SOptions& options, const zarnget::CConsoleOutput& output) {
  if (options.quiet || options.json) return zarnget::CProgressView::Mode::kSilent;
  return output.stdoutIsConsole() ? zarnget::CProgressView::Mode::kLive : zarnget::CProgressView::Mode::kPlain;
}

int Run(const zarnget::SOptions& options, zarnget::CConsoleOutput& output, zarnget::CInterruptSignal& interrupt) {
  std::wstring error;
  // The library reads DownloadThreads and PreLaunchWait once, while it loads, and LogLevel in
  // hrtmp_start; each value is the user's own again right after its read. The pause before
  // each launch is there for a host that stops downloads right after it adds them; zarnget
  // never does, so it only delays every download.
  zarnget::CRegistryOverride registry;
  if (options.parallel > 0 &&
      !registry.Set(zarnget::kDownloadThreadsValue, static_cast<DWORD>(options.parallel), error)) {
    return Fail(output, kExitFailed, error);
  }
  if (!registry.Set(zarnget::kPreLaunchWaitValue, 0, error)) return Fail(output, kExitFailed, error);
  zarnget::CLibrary library;
  bool loaded = library.Load(zarnget::LibraryPathBesideExe(), error);
  registry.Restore(zarnget::kDownloadThreadsValue);
  registry.Restore(zarnget::kPreLaunchWaitValue);
  if (!loaded) return Fail(output, kExitFailed, error);

  zarnget::CNotificationQueue queue;
  if (!queue.valid()) return Fail(output, kExitFailed, L"cannot create an event");
  zarnget::CLibraryCallback callback(queue, library);
  library.setDownloadCallback(&callback);

  if (options.logLevel >= 0 && !registry.Set(zarnget::kLogLevelValue, static_cast<DWORD>(options.logLevel), error)) {
    return Fail(output, kExitFailed, error);
  }
  int32_t started = library.start();
  registry.Restore(zarnget::kLogLevelValue);
  if (started != HRTMP_OK) {
    return Fail(output, kExitFailed, L"hrtmp_start failed with status " + std::to_wstring(started));
  }

  int status = kExitInterrupted;
  if (!interrupt.interrupted()) {
    zarnget::CProgressView view(output, ViewMode(options, output));
    zarnget::CDownloadSession session(library, queue, interrupt, view, output, options.json);
    status = session.Run(options.jobs);
  }
  // hrtmp_stop waits for the notification thread; after it no callback arrives any more.
  library.stop();
  library.setDownloadCallback(nullptr);
  library.Unload();
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  zarnget::CConsoleOutput output;
  zarnget::SOptions options;
  int status = PrepareJobs(argc, argv, output, options);
  if (status >= 0) return status;

  zarnget::CInterruptSignal interrupt;
  if (!interrupt.valid()) return Fail(output, kExitFailed, L"cannot create an event");
  status = Run(options, output, interrupt);
  if (options.logLevel >= 0 && !options.json) {
    wchar_t appData[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH) > 0) {
      output.Err(L"zarnget: library log in " + std::wstring(appData) + L"\\Quorvel\\logs\\zarnlib.log\n");
    }
  }
  interrupt.MarkFinished();
  return status;
}
