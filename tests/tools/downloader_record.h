// The record file of the test downloader: what it was started with and what it received.
//
// Location: <folder>\zarn_<pid>_<iid>.rec, where <folder> is the environment variable
// ZARN_TEST_RECORD_DIR or else the current directory (which the downloader inherits from
// the library's host), and <pid>, <iid> are the downloader's /pid and /iid arguments.
//
// Format: UTF-8 text, one entry a line, "<kind> <payload>"; in the payload a backslash is
// written "\\", a line feed "\n" and a carriage return "\r". Every entry is appended and the
// file closed again at once, so a test may read it while the downloader still runs.
//
// Kinds, in the order the downloader writes them:
//   start <own module path>        cmdline <GetCommandLineW text>
//   argc <n>                       arg <argv[i] of CommandLineToArgvW>   (n times, from argv[0])
//   pid <own process id>           key ok | key bad
//   script-error <message>         cmdpipe created | cmdpipe failed <error> | cmdpipe connected
//   cbpipe connected | cbpipe failed <error>
//   request <type> <text>          answer <type> <text> | noanswer <error> | badanswer <bytes>
//   badframe                       signal <name> <0 or error>
//   command <type> <text>          (every frame read on the command pipe)
//   badcommand <bytes>             cmdpipe closed <error>
//   exit <code>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::testtools {

struct SRecordEntry {
  std::wstring kind;
  std::wstring payload;
};

// The folder records go to: ZARN_TEST_RECORD_DIR, else the current directory.
std::wstring RecordFolder();
// The record path for a downloader started by process processId for download id.
std::wstring RecordPath(const std::wstring& processId, const std::wstring& id);
std::wstring RecordPath(uint32_t processId, uint64_t id);

// Appends one entry (opens, writes, closes). False when the file cannot be written.
bool AppendRecord(const std::wstring& path, const std::wstring& kind, const std::wstring& payload);

// All entries of the file; empty when it does not exist.
std::vector<SRecordEntry> ReadRecord(const std::wstring& path);

// The payloads of the entries of one kind, in order.
std::vector<std::wstring> RecordPayloads(const std::vector<SRecordEntry>& entries, const std::wstring& kind);

}  // namespace qvl::testtools
