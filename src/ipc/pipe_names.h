// Names and paths of the two pipes between the library and one downloader.
//
//   callback pipe  PIPE_<pid>_<iid>_AB98BBBE-84B0-41FA-8DD2-2F10E5E5C6F2   served by the library
//   command pipe   PIPE_<pid>_<iid>_AE8EAE8A-0555-40CA-AA21-F77DD3274A07   served by the downloader
//
// <pid> is the library's process id, <iid> the download id, both plain decimal.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::ipc {

std::wstring CallbackPipeName(uint32_t processId, uint64_t downloadId);
std::wstring CommandPipeName(uint32_t processId, uint64_t downloadId);

// "\\.\pipe\" + name: the form a server creates its pipe under.
std::wstring LocalPipePath(const std::wstring& name);

// "\\" + computer name + "\pipe\" + name; an unreadable computer name is taken as empty.
std::wstring ComputerPipePath(const std::wstring& name);
std::wstring ComputerPipePath(const std::wstring& computerName, const std::wstring& name);

}  // namespace qvl::ipc
