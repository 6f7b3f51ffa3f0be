// The owner of a Winsock socket: closesocket lives here, beside the other close policies
// (sys/unique_handle.h). Users link ws2_32.
#pragma once

#include <winsock2.h>

#include "sys/unique_handle.h"

namespace qvl::sys {

struct SocketPolicy {
  using pointer = SOCKET;
  static pointer invalid() noexcept { return INVALID_SOCKET; }
  static bool isValid(pointer s) noexcept { return s != INVALID_SOCKET; }
  static void close(pointer s) noexcept { ::closesocket(s); }
};

using UniqueSocket = UniqueResource<SocketPolicy>;

}  // namespace qvl::sys
