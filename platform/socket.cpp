#include "platform/socket.h"

#include <poll.h>
#include <sys/socket.h>

namespace lumivale::platform {

int open_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool peer_hung_up(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLRDHUP;
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool wait_socket(int fd, bool readable, bool writable, int timeout_ms) {
  pollfd p{};
  p.fd = fd;
  p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  return ::poll(&p, 1, timeout_ms) > 0;
}

}  // namespace lumivale::platform
