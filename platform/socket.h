// Sockets that a library asks its user to make (an HTTP client that lets the caller vet each
// address before connecting), and the state of a connected one.
#pragma once

namespace lumivale::platform {

// A new socket of the C library's family, type and protocol numbers; -1 on failure.
int open_socket(int family, int type, int protocol);

// Whether the peer of connected socket `fd` has closed its side (or the connection broke), even
// while bytes it sent earlier are still unread. Never waits.
bool peer_hung_up(int fd);

}  // namespace lumivale::platform
