// The one socket service the host needs of the layer. A header of its own,
// without win32.h: the file that uses it sees the system's socket headers
// through its HTTP library, and their names would clash with the layer's.
#pragma once

#include <cstdint>

namespace vxplat {

// Makes a socket that is about to be bound for listening hold its address
// alone: while it lives no other socket, of this program or another, can bind
// the same address and port and take its connections. On POSIX only address
// reuse (SO_REUSEADDR: a restart may take the port while connections of the
// previous run are still closing), never port sharing (SO_REUSEPORT); on
// Windows SO_EXCLUSIVEADDRUSE. `socket` is the system's socket (a descriptor
// on POSIX, a SOCKET on Windows). False when the option cannot be set.
bool HoldAddressAlone(std::uintptr_t socket);

}  // namespace vxplat
