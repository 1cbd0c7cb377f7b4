// Running as a system service on Linux: writing and removing the systemd unit of
// lumivale-server. The service run itself is the console run without the banner (run_server).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivale::server::startup {

inline constexpr char kServiceUnitName[] = "lumivale-server";

// Where the unit goes and how systemd is reached; tests replace each part.
struct ServiceHost {
  bool systemd_running = false;
  std::filesystem::path unit_directory;
  std::optional<std::filesystem::path> executable;
  // Runs systemctl with these arguments (no shell); returns its exit status.
  std::function<int(const std::vector<std::string>&)> systemctl;
  std::function<void(const std::string&)> out;  // standard output, one text at a time
  std::function<void(const std::string&)> err;  // standard error
};

// The real machine: /run/systemd/system, /etc/systemd/system, this executable, systemctl.
ServiceHost system_service_host();

// The unit text for an executable.
std::string service_unit_text(const std::filesystem::path& executable);

// Each returns the process's exit status (0 or 1) after printing what it did.
int install_service(const ServiceHost& host);
int uninstall_service(const ServiceHost& host);

}  // namespace lumivale::server::startup
