#include "platform/open_files.h"

#include <sys/resource.h>

namespace lumivale::platform {

std::optional<std::uint64_t> open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace lumivale::platform
