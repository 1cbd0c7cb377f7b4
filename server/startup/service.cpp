#include "server/startup/service.h"

#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/service_host.h"

namespace lumivale::server::startup {
namespace {

constexpr char kNoSystemd[] = "services are not supported on this system (systemd not found)";

std::filesystem::path unit_path(const ServiceHost& host) {
  return host.unit_directory / (std::string(kServiceUnitName) + ".service");
}

}  // namespace

ServiceHost system_service_host() {
  ServiceHost host;
  host.systemd_running = platform::systemd_running();
  host.unit_directory = platform::systemd_unit_directory();
  host.executable = platform::executable_path();
  host.systemctl = [](const std::vector<std::string>& args) {
    return platform::run_program("systemctl", args);
  };
  host.out = [](const std::string& s) {
    std::fputs(s.c_str(), stdout);
    std::fflush(stdout);
  };
  host.err = [](const std::string& s) {
    std::fputs(s.c_str(), stderr);
    std::fflush(stderr);
  };
  return host;
}

std::string service_unit_text(const std::filesystem::path& executable) {
  // systemd quoting: a path with blanks is written in double quotes.
  std::string exe = executable.string();
  if (exe.find_first_of(" \t\"\\") != std::string::npos) {
    std::string quoted = "\"";
    for (char ch : exe) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    exe = quoted + "\"";
  }
  return "[Unit]\n"
         "Description=Lumivale graph database server \u2014 Bolt, HTTP API, and Studio\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exe +
         " --service\n"
         "WorkingDirectory=" +
         executable.parent_path().string() +
         "\n"
         "KillSignal=SIGTERM\n"
         "# Stopping saves every modified database: give a large one time to be written.\n"
         "TimeoutStopSec=600\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

int install_service(const ServiceHost& host) {
  if (!host.systemd_running) {
    host.err(std::string("Error: ") + kNoSystemd + "\n");
    return 1;
  }
  if (!host.executable) {
    host.err("failed to get executable path\n");
    return 101;
  }
  try {
    platform::write_file_atomically(unit_path(host), service_unit_text(*host.executable));
  } catch (const std::exception& e) {
    host.err(std::string("Error: cannot write ") + unit_path(host).string() + ": " + e.what() +
             "\n");
    return 1;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"daemon-reload"},
        std::vector<std::string>{"enable", kServiceUnitName}}) {
    if (const int status = host.systemctl(args); status != 0) {
      host.err("Error: systemctl " + args.front() + " failed with status " +
               std::to_string(status) + "\n");
      return 1;
    }
  }
  const std::string name = kServiceUnitName;
  host.out("Service '" + name +
           "' installed successfully.\n"
           "\n"
           "  Configure via:  lumivale.toml in the executable directory,\n"
           "                  or environment variables (LUMIVALE_DATA, etc.)\n"
           "\n"
           "  Start:          systemctl start " +
           name +
           "\n"
           "\n"
           "  Stop:           systemctl stop " +
           name +
           "\n"
           "  Remove:         lumivale-server --service-uninstall\n");
  return 0;
}

int uninstall_service(const ServiceHost& host) {
  if (!host.systemd_running) {
    host.err(std::string("Error: ") + kNoSystemd + "\n");
    return 1;
  }
  const auto path = unit_path(host);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    host.err(std::string("Error: service '") + kServiceUnitName + "' is not installed\n");
    return 1;
  }
  if (host.systemctl({"is-active", "--quiet", kServiceUnitName}) == 0) {
    host.out("Stopping service...\n");
    if (const int status = host.systemctl({"stop", kServiceUnitName}); status != 0) {
      host.err("Error: systemctl stop failed with status " + std::to_string(status) + "\n");
      return 1;
    }
  }
  if (const int status = host.systemctl({"disable", kServiceUnitName}); status != 0) {
    host.err("Error: systemctl disable failed with status " + std::to_string(status) + "\n");
    return 1;
  }
  std::filesystem::remove(path, ec);
  if (ec) {
    host.err("Error: cannot remove " + path.string() + ": " + ec.message() + "\n");
    return 1;
  }
  host.systemctl({"daemon-reload"});
  host.out(std::string("Service '") + kServiceUnitName + "' removed successfully.\n");
  return 0;
}

}  // namespace lumivale::server::startup
