// Sockets that a library asks its user to make (an HTTP client that lets the caller vet each
// address before connecting).
#pragma once

namespace lumivale::platform {

// A new socket of the C library's family, type and protocol numbers; -1 on failure.
int open_socket(int family, int type, int protocol);

}  // namespace lumivale::platform
