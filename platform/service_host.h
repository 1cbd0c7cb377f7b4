// What the system service manager offers on this machine: whether systemd runs, and where unit
// files go.
#pragma once

#include <filesystem>

namespace lumivale::platform {

// True when systemd is the running service manager (/run/systemd/system exists).
bool systemd_running();

// The directory of locally installed unit files.
std::filesystem::path systemd_unit_directory();

}  // namespace lumivale::platform
