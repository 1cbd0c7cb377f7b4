#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace lumivale::platform {

void os_random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read OS randomness");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t os_random_u64() {
  std::uint64_t v = 0;
  os_random_bytes(std::as_writable_bytes(std::span(&v, 1)));
  return v;
}

}  // namespace lumivale::platform
