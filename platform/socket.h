// Sockets that a library asks its user to make (an HTTP client that lets the caller vet each
// address before connecting), and the state of a connected one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumivale::platform {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
using IpAddress = std::vector<std::uint8_t>;

// A new socket of the C library's family, type and protocol numbers; -1 on failure.
int open_socket(int family, int type, int protocol);

// Whether the peer of connected socket `fd` has closed its side (or the connection broke), even
// while bytes it sent earlier are still unread. Never waits.
bool peer_hung_up(int fd);

// Copies up to `size` bytes that socket `fd` has received but nobody has read yet to `out`,
// leaving them to be read; the count copied, 0 when there are none (or on error). Never waits.
std::size_t peek_received(int fd, std::uint8_t* out, std::size_t size);

// Waits up to `timeout_ms` (0: not at all) until socket `fd` can be read (`readable`) or written
// (`writable`); true once it can (an error or hang-up counts, the next call on it tells), false on
// time-out. A signal ends the wait early with false.
bool wait_socket(int fd, bool readable, bool writable, int timeout_ms);

// The addresses of every interface of this machine that is up (loopback ones included), read
// afresh on each call; empty when they cannot be listed.
std::vector<IpAddress> host_interface_addresses();

// The addresses a host name (or a numeric address) resolves to for TCP, in the resolver's order;
// with none, `error` says why.
struct ResolvedHost {
  std::vector<IpAddress> addresses;
  std::string error;
};
ResolvedHost resolve_host(const std::string& host);

}  // namespace lumivale::platform
