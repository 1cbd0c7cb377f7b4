#include "platform/service_host.h"

#include <system_error>

namespace lumivale::platform {

bool systemd_running() {
  std::error_code ec;
  return std::filesystem::is_directory("/run/systemd/system", ec);
}

std::filesystem::path systemd_unit_directory() { return "/etc/systemd/system"; }

}  // namespace lumivale::platform
