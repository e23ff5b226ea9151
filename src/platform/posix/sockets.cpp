// A listening socket that holds its address alone, on POSIX.
#include "platform/sockets.h"

#include <sys/socket.h>

namespace vxplat {

bool HoldAddressAlone(std::uintptr_t socket) {
  int yes = 1;
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
}

}  // namespace vxplat
