// A listening socket that holds its address alone, on Windows.
#include "platform/sockets.h"

#include <winsock2.h>

namespace vxplat {

bool HoldAddressAlone(std::uintptr_t socket) {
  BOOL alone = TRUE;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&alone),
                    sizeof alone) == 0;
}

}  // namespace vxplat
