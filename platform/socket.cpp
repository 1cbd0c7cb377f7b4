#include "platform/socket.h"

#include <sys/socket.h>

namespace lumivale::platform {

int open_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace lumivale::platform
