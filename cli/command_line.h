// The command line of zarnget: options in the style of wget and curl, then URLs.
#pragma once

#include "job.h"

#include <string>
#include <vector>

namespace zarnget {

struct SOptions {
  std::vector<SJob> jobs;        // command-line URLs first, then the lines of -i
  std::wstring listFile;         // -i; "-" reads standard input
  std::wstring outputFile;       // -o, only with a single download
  std::wstring outputFolder;     // -d
  std::wstring title;            // -t, for every download that has no title of its own
  int format = 0;                // -f: flv 0, mp4 1, mp4-faststart 2, or a number as it is
  bool formatGiven = false;      // without -f each download's format follows its output's extension
  int parallel = 0;              // -j; 0 leaves DownloadThreads alone
  int logLevel = -1;             // -v; -1 leaves LogLevel alone
  bool quiet = false;            // -q
  bool json = false;             // --json
  bool showUrls = false;         // --show-urls: print URLs whole, secrets and all
  bool continueOutputs = false;  // -c: continue outputs a download with -c left
  bool force = false;            // -y: replace outputs that exist
  // The connection options of --app ... --stop, as the library takes them after a URL:
  // " name=value" each, values escaped. Empty when none was given.
  std::wstring connectionOptions;
};

enum class ParseResult { kRun, kHelp, kVersion, kUsageError };

// Parses argv[1..argc-1]. On kUsageError, error holds a one-line reason. Reading the -i
// file belongs to the caller (it may fail for reasons that are not usage).
ParseResult ParseCommandLine(int argc, const wchar_t* const* argv, SOptions& options, std::wstring& error);

// Appends the connection options to every job's URL and sets the URL it shows: masked as
// the library's log masks it, or whole with --show-urls.
void AddConnectionOptions(const SOptions& options, std::vector<SJob>& jobs);

// A value as an option after the URL holds it: white space and '\' as \hh.
std::wstring EscapeOptionValue(const std::wstring& value);

// The text of --help.
std::wstring UsageText();

}  // namespace zarnget
