// lumivale-server as a child process on loopback, Bolt and gRPC both served, for benchmarks that
// compare the front ends side by side: the server's processor time is then its own, apart from
// the client's (an in-process client would share the transport library's threads with it).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_stats.h"
#include "platform/subprocess.h"

namespace lumivale::benchmarks {

class ServerProcess {
 public:
  // Starts build/server/lumivale-server (found beside this benchmark's build folder) on an empty
  // data directory, without users; throws when it does not come up within 60 s.
  ServerProcess() {
    namespace fs = std::filesystem;
    const std::optional<fs::path> exe = platform::executable_path();
    const fs::path build = exe ? exe->parent_path().parent_path() : fs::path("build");
    dir_ = fs::temp_directory_path() /
           ("lumivale_bench_server_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "data");
    std::string program = (build / "server" / "lumivale-server").string();
    std::vector<std::string> args{"--data", (dir_ / "data").string(), "--listen", "127.0.0.1:0",
                                  "--http-listen", "none", "--grpc-listen", "127.0.0.1:0",
                                  "--log-level", "warn"};
    // LUMIVALE_BENCH_SERVER_CPUS ("0,1", "0-3"): the server runs on those processors only (and
    // sizes its threads by them), apart from a client the caller keeps elsewhere.
    if (const std::optional<std::string> cpus =
            platform::environment_variable("LUMIVALE_BENCH_SERVER_CPUS");
        cpus && !cpus->empty()) {
      args.insert(args.begin(), {"-c", *cpus, program});
      program = "taskset";
    }
    child_ = std::make_unique<platform::Subprocess>(program, args, dir_ / "out.txt");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::regex bolt(R"(Bolt\s+bolt://[\d.]+:(\d+))");
    const std::regex grpc(R"(gRPC\s+[\d.]+:(\d+))");
    while (std::chrono::steady_clock::now() < limit) {
      std::ifstream in(dir_ / "out.txt");
      std::stringstream text;
      text << in.rdbuf();
      const std::string out = text.str();
      std::smatch b;
      std::smatch g;
      if (std::regex_search(out, b, bolt) && std::regex_search(out, g, grpc)) {
        bolt_port_ = static_cast<std::uint16_t>(std::stoi(b[1]));
        grpc_port_ = static_cast<std::uint16_t>(std::stoi(g[1]));
        pid_ = platform::listening_socket_owner(bolt_port_);
        if (pid_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("lumivale-server did not start (see " + (dir_ / "out.txt").string() +
                             ")");
  }

  ~ServerProcess() {
    child_->signal(15);
    child_->wait();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t bolt_port() const { return bolt_port_; }
  std::uint16_t grpc_port() const { return grpc_port_; }

  // User plus system time of the whole server process so far.
  double cpu_seconds() const {
    const std::optional<platform::ProcessSample> s = platform::read_process_sample(*pid_);
    return s ? s->cpu_sec : 0;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::Subprocess> child_;
  std::uint16_t bolt_port_ = 0;
  std::uint16_t grpc_port_ = 0;
  std::optional<std::uint32_t> pid_;
};

// One server for the whole benchmark program.
inline ServerProcess& server_process() {
  static ServerProcess server;
  return server;
}

// The counters of a benchmark of calls to the child server: calls per second, and the server's
// processor time per call since `cpu_before` (read on thread 0, which every thread has passed its
// loop by: the threads stop together, each after as many calls).
inline void count_child_server_calls(benchmark::State& state, const ServerProcess& server,
                                     double cpu_before) {
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    const double cpu = server.cpu_seconds() - cpu_before;
    state.counters["server_cpu_us_per_call"] =
        cpu * 1e6 / static_cast<double>(state.iterations() * state.threads());
  }
}

}  // namespace lumivale::benchmarks
