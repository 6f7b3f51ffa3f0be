#include "command_line.h"

#include "engine/log_url.h"
#include "rtmp/rtmp_options.h"
#include "sys/path.h"

#include <cwchar>
#include <cwctype>

namespace zarnget {
namespace {

// Reads a whole decimal number (optional minus sign) into value.
bool ParseInt(const std::wstring& text, int& value) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = (text[0] == L'-') ? 1 : 0;
  if (i == text.size()) return false;
  long long number = 0;
  for (; i < text.size(); ++i) {
    if (!iswdigit(text[i])) return false;
    number = number * 10 + (text[i] - L'0');
  }
  if (text[0] == L'-') number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

bool IsLevelDigit(const wchar_t* text) { return text && text[0] >= L'0' && text[0] <= L'6' && text[1] == L'\0'; }

// Walks argv, taking option values either glued (-j4, --jobs=4) or from the next argument.
class CArgReader {
 public:
  CArgReader(int argc, const wchar_t* const* argv) : argc_(argc), argv_(argv) {}

  bool done() const { return index_ >= argc_; }
  const wchar_t* peek() const { return index_ < argc_ ? argv_[index_] : nullptr; }
  std::wstring next() { return argv_[index_++]; }

 private:
  int argc_;
  const wchar_t* const* argv_;
  int index_ = 1;
};

enum class ValuedOption { kInput, kOutput, kFolder, kTitle, kFormat, kJobs };

struct SValuedOption {
  ValuedOption which;
  const wchar_t* shortName;  // "-o"
  const wchar_t* longName;   // "--output"
};

const SValuedOption kValuedOptions[] = {
    {ValuedOption::kInput, L"-i", L"--input-file"},  {ValuedOption::kOutput, L"-o", L"--output"},
    {ValuedOption::kFolder, L"-d", L"--output-dir"}, {ValuedOption::kTitle, L"-t", L"--title"},
    {ValuedOption::kFormat, L"-f", L"--format"},     {ValuedOption::kJobs, L"-j", L"--jobs"},
};

// Finds the option arg names and takes its value, glued (-j4, --jobs=4) or from the next
// argument. Null when arg is no such option; error is set when the value is missing.
const SValuedOption* MatchValued(const std::wstring& arg, CArgReader& reader, std::wstring& value,
                                 std::wstring& error) {
  for (const SValuedOption& option : kValuedOptions) {
    std::wstring longName = option.longName;
    bool glued = false;
    if (arg.compare(0, 2, option.shortName) == 0) {
      glued = arg.size() > 2;
      if (glued) value = arg.substr(2);
    } else if (arg.compare(0, longName.size() + 1, longName + L"=") == 0) {
      glued = true;
      value = arg.substr(longName.size() + 1);
    } else if (arg != longName) {
      continue;
    }
    if (!glued) {
      if (reader.done()) {
        error = L"option " + arg + L" needs a value";
      } else {
        value = reader.next();
      }
    }
    return &option;
  }
  return nullptr;
}

// Flags that become an option after each URL: --app V gives " app=V".
struct SConnectionFlag {
  const wchar_t* flag;
  const wchar_t* name;
};

const SConnectionFlag kConnectionFlags[] = {
    {L"--app", L"app"},
    {L"--playpath", L"playpath"},
    {L"--tcurl", L"tcurl"},
    {L"--pageurl", L"pageurl"},
    {L"--swfurl", L"swfurl"},
    {L"--flashver", L"flashver"},
    {L"--conn", L"conn"},
    {L"--subscribe", L"subscribe"},
    {L"--swfhash", L"swfhash"},
    {L"--swfsize", L"swfsize"},
    {L"--buffer", L"buffer"},
    {L"--start", L"start"},
    {L"--stop", L"stop"},
    {L"--timeout", L"timeout"},
    {L"--proxy", L"proxy"},
    {L"--swfverify", L"swfverify"},
    {L"--reconnect", L"reconnect"},
    {L"--reconnect-max-delay", L"reconnectmaxdelay"},
    {L"--stall", L"stall"},
};

// The connection flags' values as the downloader's own parser sees them: a value it would
// refuse (--stop abc) is a usage error now rather than a failed download later.
bool CheckConnectionOptions(const std::wstring& connectionOptions, std::wstring& error) {
  if (connectionOptions.empty()) return true;
  std::string url;
  zarn::SRtmpOptions parsed;
  zarn::SOptionError refused;
  if (zarn::ParseUrlOptions("rtmp://h/a/s" + qvl::sys::WideToUtf8(connectionOptions), url, parsed, refused))
    return true;
  const std::wstring name(refused.name.begin(), refused.name.end());
  if (name == L"live") {
    error = L"option --live, --recorded: not a valid value";
  } else if (name == L"resume") {
    error = L"option --continue: not a valid value";
  } else if (name == L"swfhash" || name == L"swfsize") {
    error = L"option --swfhash needs 64 hex digits and --swfsize a size above 0, both or neither";
  } else if (name == L"swfverify") {
    error = L"option --swfverify needs an http:// or https:// URL and goes without --swfhash and --swfsize";
  } else if (name == L"reconnectmaxdelay") {
    error = L"option --reconnect-max-delay: not a valid value";
  } else if (name == L"conn") {
    error = L"option --conn: not a valid argument (B:0|1, N:number, S:text, Z:, O:1 ... O:0)";
  } else {
    error = L"option --" + name + L": not a valid value";
  }
  return false;
}

// --live, --recorded and --continue take no value; the others take one, glued (--app=x) or next.
// False when arg is none of them; error is set when the value is missing.
bool MatchConnectionFlag(const std::wstring& arg, CArgReader& reader, std::wstring& options, std::wstring& error) {
  if (arg == L"--live" || arg == L"--recorded") {
    options += arg == L"--live" ? L" live=live" : L" live=recorded";
    return true;
  }
  if (arg == L"--continue" || arg == L"-c") {
    options += L" resume=1";
    return true;
  }
  for (const SConnectionFlag& flag : kConnectionFlags) {
    const std::wstring name = flag.flag;
    std::wstring value;
    if (arg.compare(0, name.size() + 1, name + L"=") == 0) {
      value = arg.substr(name.size() + 1);
    } else if (arg == name) {
      if (reader.done()) {
        error = L"option " + arg + L" needs a value";
        return true;
      }
      value = reader.next();
    } else {
      continue;
    }
    options += L" " + std::wstring(flag.name) + L"=" + EscapeOptionValue(value);
    return true;
  }
  return false;
}

bool ParseRange(const std::wstring& option, const std::wstring& text, int low, int high, int& value,
                std::wstring& error) {
  int number = 0;
  if (!ParseInt(text, number) || number < low || number > high) {
    error = option + L" wants a number from " + std::to_wstring(low) + L" to " + std::to_wstring(high) + L", not '" +
            text + L"'";
    return false;
  }
  value = number;
  return true;
}

bool ApplyValued(const SValuedOption& option, const std::wstring& value, SOptions& options, std::wstring& error) {
  switch (option.which) {
    case ValuedOption::kInput:
      if (!options.listFile.empty()) {
        error = L"only one -i list can be given";
        return false;
      }
      options.listFile = value;
      return true;
    case ValuedOption::kOutput:
      options.outputFile = value;
      return true;
    case ValuedOption::kFolder:
      options.outputFolder = value;
      return true;
    case ValuedOption::kTitle:
      options.title = value;
      return true;
    case ValuedOption::kFormat:
      options.formatGiven = true;
      if (value == L"flv" || value == L"mp4" || value == L"mp4-faststart") {
        options.format = value == L"flv" ? 0 : value == L"mp4" ? 1 : 2;
        return true;
      }
      if (ParseInt(value, options.format)) return true;
      error = L"-f wants a whole number or flv, mp4, mp4-faststart, not '" + value + L"'";
      return false;
    case ValuedOption::kJobs:
      return ParseRange(L"-j", value, 1, 32, options.parallel, error);
  }
  return false;
}

}  // namespace

ParseResult ParseCommandLine(int argc, const wchar_t* const* argv, SOptions& options, std::wstring& error) {
  CArgReader reader(argc, argv);
  bool optionsEnded = false;
  while (!reader.done()) {
    std::wstring arg = reader.next();
    if (optionsEnded || arg.empty() || arg[0] != L'-') {
      if (arg.empty()) {
        error = L"an empty URL was given";
        return ParseResult::kUsageError;
      }
      options.jobs.push_back(SJob{arg, L"", L""});
      continue;
    }
    if (arg == L"--") {
      optionsEnded = true;
      continue;
    }
    if (arg == L"-h" || arg == L"--help" || arg == L"-?") return ParseResult::kHelp;
    if (arg == L"-V" || arg == L"--version") return ParseResult::kVersion;
    if (arg == L"-q" || arg == L"--quiet") {
      options.quiet = true;
      continue;
    }
    if (arg == L"--json") {
      options.json = true;
      continue;
    }
    if (arg == L"--show-urls") {
      options.showUrls = true;
      continue;
    }
    if (arg == L"-y" || arg == L"--force") {
      options.force = true;
      continue;
    }
    if (arg == L"-c" || arg == L"--continue") options.continueOutputs = true;
    // -v alone is the most talkative level; -v N, -vN and --verbose=N pick one.
    if (arg == L"-v" || arg == L"--verbose") {
      options.logLevel = 6;
      if (IsLevelDigit(reader.peek())) options.logLevel = reader.next()[0] - L'0';
      continue;
    }
    if (arg.compare(0, 2, L"-v") == 0 || arg.compare(0, 10, L"--verbose=") == 0) {
      std::wstring text = arg[1] == L'v' ? arg.substr(2) : arg.substr(10);
      if (!ParseRange(L"-v", text, 0, 6, options.logLevel, error)) return ParseResult::kUsageError;
      continue;
    }

    if (MatchConnectionFlag(arg, reader, options.connectionOptions, error)) {
      if (!error.empty()) return ParseResult::kUsageError;
      continue;
    }
    std::wstring value;
    const SValuedOption* option = MatchValued(arg, reader, value, error);
    if (!option) {
      error = L"unknown option '" + arg + L"' (try --help)";
      return ParseResult::kUsageError;
    }
    if (!error.empty() || !ApplyValued(*option, value, options, error)) return ParseResult::kUsageError;
  }
  if (options.jobs.empty() && options.listFile.empty()) {
    error = L"no URL given (try --help)";
    return ParseResult::kUsageError;
  }
  if (!CheckConnectionOptions(options.connectionOptions, error)) return ParseResult::kUsageError;
  return ParseResult::kRun;
}

std::wstring EscapeOptionValue(const std::wstring& value) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring escaped;
  for (wchar_t c : value) {
    if (c == L' ' || c == L'\\' || (c >= L'\t' && c <= L'\r')) {
      escaped += L'\\';
      escaped += kHex[(c >> 4) & 0xF];
      escaped += kHex[c & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void AddConnectionOptions(const SOptions& options, std::vector<SJob>& jobs) {
  for (SJob& job : jobs) {
    job.url += options.connectionOptions;
    job.shownUrl = options.showUrls ? job.url : qvl::engine::MaskUrlForLog(job.url);
    job.resume = options.continueOutputs;
  }
}

std::wstring UsageText() {
  return L"Usage: zarnget [options] URL...\n"
         L"Downloads RTMP streams into FLV or MP4 files through zarnlib.dll.\n"
         L"URLs: rtmp:// (port 1935), rtmps:// (TLS, 443), rtmpt:// (RTMP in HTTP, 80),\n"
         L"rtmpts:// (RTMP in HTTPS, 443); rtmpe:// and rtmpte:// are not supported.\n"
         L"\n"
         L"  -i FILE        read downloads from FILE, one a line: URL [OUTPUT [TITLE]]\n"
         L"                 (fields in double quotes may hold spaces, \"\" is a quote;\n"
         L"                 lines starting with # are comments; FILE - is standard input)\n"
         L"  -o FILE        output file (only with a single download)\n"
         L"  -d DIR         output folder; files are named after the URL's last path part\n"
         L"  -t TITLE       title handed to the downloader\n"
         L"  -f FORMAT      flv (0), mp4 (1: fragmented, plays while it downloads) or\n"
         L"                 mp4-faststart (2: the index first, rewritten at the end), or\n"
         L"                 any format number (the library refuses others than 0 to 2);\n"
         L"                 without -f an output ending in .mp4 is\n"
         L"                 mp4, any other flv. Names taken from URLs get the format's\n"
         L"                 extension\n"
         L"  -j N           downloads at once for this run, 1 to 32; they start in the\n"
         L"                 order given\n"
         L"  -v [N]         library log level for this run, 0 to 6 (-v alone: 6, trace)\n"
         L"  -q             print nothing but failures (failures and stops always go to\n"
         L"                 standard error, everything else to standard output)\n"
         L"      --json     one JSON object per notification on standard output\n"
         L"      --show-urls  print URLs whole; without it passwords, query values, option\n"
         L"                 values and unknown words are shown as *** (as in the library's log)\n"
         L"\n"
         L"Connection options, for servers that want more than a URL (each goes after\n"
         L"every URL as name=value; a URL may carry them itself: \"rtmp://h/app/s live=live\"):\n"
         L"      --app APP           the application, instead of the URL's guess\n"
         L"      --playpath PATH     the stream to play (mp4:folder/clip.mp4)\n"
         L"      --tcurl URL         the connect's tcUrl (another virtual host)\n"
         L"      --pageurl URL       the connect's pageUrl\n"
         L"      --swfurl URL        the connect's swfUrl\n"
         L"      --flashver TEXT     the connect's flashVer (default WIN 32,0,0,465)\n"
         L"      --conn TYPE:VALUE   one more connect argument, repeatable: B:1 N:3 S:text Z:\n"
         L"                          O:1 ... O:0, inside objects NB:name:1 NN:name:3 NS:name:x\n"
         L"      --live              play only a live stream (and send FCSubscribe)\n"
         L"      --recorded          play only a recorded stream\n"
         L"      --subscribe NAME    send FCSubscribe with NAME before play\n"
         L"      --swfhash HEX       answer SWF verification: the SWF's 64-digit hash...\n"
         L"      --swfsize BYTES     ...and its size (both or neither)\n"
         L"      --swfverify URL     ...or both from the player file at this http[s]:// URL\n"
         L"      --buffer MS         the buffer length asked of the server\n"
         L"      --start SECONDS     play a recorded stream from there\n"
         L"      --stop SECONDS      download this much media, then complete\n"
         L"      --timeout SECONDS   the longest wait for each answer of the server\n"
         L"      --reconnect N       reconnects after a break, 0 to 100 (default 5)\n"
         L"      --reconnect-max-delay SECONDS\n"
         L"                          the longest wait before a reconnect, 1 to 3600 (default 30)\n"
         L"      --stall SECONDS     no media this long is a stall, 1 to 86400 (default 30)\n"
         L"      --proxy URL         through an HTTP proxy: http://[user:password@]host:port\n"
         L"                          (CONNECT; rtmpt:// as proxied requests; Basic login);\n"
         L"                          without it, Windows' own proxy setting\n"
         L"  -c, --continue          continue an output file a download with --continue left,\n"
         L"                          FLV or MP4 (-f mp4, or mp4-faststart before its rewrite);\n"
         L"                          same recorded stream, else it is kept as NAME.partial.EXT\n"
         L"                          and the download starts anew; either is said\n"
         L"  -y, --force             replace outputs that exist; without it (and without -c)\n"
         L"                          an output that exists stops the run before anything starts\n"
         L"\n"
         L"  -h, --help     this text\n"
         L"  -V, --version  the version\n"
         L"\n"
         L"Ctrl+C stops every download; the files written so far are kept.\n"
         L"Exit status:\n"
         L"    0  every download completed\n"
         L"    1  another failure (the downloader or the library failed, a download was stopped)\n"
         L"    2  bad usage: options, values, a URL or an option the downloader would refuse\n"
         L"    3  an output exists (no -c, no -y), or a file or folder cannot be made or written\n"
         L"    4  the server was not reached (its name does not resolve, the connection failed)\n"
         L"    5  the stream was not found\n"
         L"    6  refused: the server or proxy turned the connection, the stream or the login down\n"
         L"    7  incomplete: a failure after media was written (the file keeps what came)\n"
         L"    8  several downloads ended in different ways (some failed, or failed differently)\n"
         L"  130  interrupted by Ctrl+C\n";
}

}  // namespace zarnget
