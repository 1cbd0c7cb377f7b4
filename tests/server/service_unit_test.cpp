// Installing and removing the systemd unit, with an injected unit directory and a recording
// stand-in for systemctl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/startup/service.h"

namespace lumivale::server::startup {
namespace {

namespace fs = std::filesystem;

struct FakeHost {
  fs::path dir;
  std::vector<std::vector<std::string>> calls;
  std::string out, err;
  int active_status = 3;  // `systemctl is-active`: 0 when running
  int fail_status = 0;    // returned by every other call
  ServiceHost host;

  FakeHost() {
    dir = fs::temp_directory_path() /
          ("lumivale_service_test_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    host.systemd_running = true;
    host.unit_directory = dir;
    host.executable = "/opt/lumivale dir/lumivale-server";
    host.systemctl = [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      return args.front() == "is-active" ? active_status : fail_status;
    };
    host.out = [this](const std::string& s) { out += s; };
    host.err = [this](const std::string& s) { err += s; };
  }
  ~FakeHost() { fs::remove_all(dir); }
  fs::path unit() const { return dir / "lumivale-server.service"; }
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Calls = std::vector<std::vector<std::string>>;

TEST(service_unit, InstallWritesTheUnitAndEnablesIt) {
  FakeHost f;
  EXPECT_EQ(install_service(f.host), 0) << f.err;
  const std::string unit = read(f.unit());
  EXPECT_NE(unit.find("ExecStart=\"/opt/lumivale dir/lumivale-server\" --service\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("KillSignal=SIGTERM\n"), std::string::npos);
  EXPECT_NE(unit.find("TimeoutStopSec="), std::string::npos);
  EXPECT_FALSE(fs::exists(f.unit().string() + ".tmp"));
  EXPECT_EQ(f.calls, (Calls{{"daemon-reload"}, {"enable", "lumivale-server"}}));
  EXPECT_TRUE(f.out.starts_with("Service 'lumivale-server' installed successfully.\n\n"));
  EXPECT_NE(f.out.find("  Start:          systemctl start lumivale-server\n"), std::string::npos);
  EXPECT_NE(f.out.find("  Remove:         lumivale-server --service-uninstall\n"),
            std::string::npos);
  EXPECT_TRUE(f.err.empty());
}

TEST(service_unit, UninstallStopsDisablesRemovesAndReloads) {
  FakeHost f;
  ASSERT_EQ(install_service(f.host), 0);
  f.calls.clear();
  f.out.clear();
  f.active_status = 0;
  EXPECT_EQ(uninstall_service(f.host), 0) << f.err;
  EXPECT_EQ(f.out, "Stopping service...\nService 'lumivale-server' removed successfully.\n");
  EXPECT_EQ(f.calls, (Calls{{"is-active", "--quiet", "lumivale-server"},
                            {"stop", "lumivale-server"},
                            {"disable", "lumivale-server"},
                            {"daemon-reload"}}));
  EXPECT_FALSE(fs::exists(f.unit()));

  // A stopped unit is not stopped again.
  ASSERT_EQ(install_service(f.host), 0);
  f.calls.clear();
  f.out.clear();
  f.active_status = 3;
  EXPECT_EQ(uninstall_service(f.host), 0);
  EXPECT_EQ(f.out, "Service 'lumivale-server' removed successfully.\n");
}

TEST(service_unit, RefusalsExitWithStatusOne) {
  FakeHost f;
  EXPECT_EQ(uninstall_service(f.host), 1);
  EXPECT_EQ(f.err, "Error: service 'lumivale-server' is not installed\n");
  EXPECT_TRUE(f.out.empty());
  EXPECT_TRUE(f.calls.empty());

  f.err.clear();
  f.fail_status = 1;  // systemctl refuses (for example without root)
  EXPECT_EQ(install_service(f.host), 1);
  EXPECT_EQ(f.err, "Error: systemctl daemon-reload failed with status 1\n");

  FakeHost none;
  none.host.systemd_running = false;
  for (auto* op : {&install_service, &uninstall_service}) {
    none.err.clear();
    EXPECT_EQ(op(none.host), 1);
    EXPECT_EQ(none.err, "Error: services are not supported on this system (systemd not found)\n");
  }
  EXPECT_TRUE(none.calls.empty());
  EXPECT_FALSE(fs::exists(none.unit()));
}

}  // namespace
}  // namespace lumivale::server::startup
