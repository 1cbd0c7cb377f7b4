// The server program from outside: an empty data directory to a bound Bolt listener (target:
// under 150 ms), and the shutdown of a modified 1,000,000-node database, which is the
// checkpoint of that database and nothing more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path build_dir() {
  auto exe = lumivale::platform::executable_path();
  return exe ? exe->parent_path().parent_path() : fs::path("build");
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls the output until `text` appears; false after 60 s.
bool wait_for(const fs::path& output, const std::string& text) {
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < limit) {
    if (read(output).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void BM_EmptyDataDirectoryToBoundBolt(benchmark::State& state) {
  const fs::path server = build_dir() / "server" / "lumivale-server";
  const fs::path dir = fs::temp_directory_path() / "lumivale_startup_bench";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    state.ResumeTiming();
    // The banner is printed right after the Bolt listener is bound.
    lumivale::platform::Subprocess child(
        server.string(),
        {"--data", (dir / "data").string(), "--listen", "127.0.0.1:0", "--log-level", "warn"},
        dir / "out.txt");
    if (!wait_for(dir / "out.txt", "Run with --help")) {
      state.SkipWithError("the server did not start");
      break;
    }
    state.PauseTiming();
    child.signal(15);
    child.wait();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_EmptyDataDirectoryToBoundBolt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShutdownModifiedMillionNodes(benchmark::State& state) {
  const fs::path server = build_dir() / "server" / "lumivale-server";
  const fs::path inspect = build_dir() / "tools" / "lumi-inspect";
  const fs::path dir = fs::temp_directory_path() / "lumivale_shutdown_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path source = dir / "source.lmvb";
  if (lumivale::platform::run_program(inspect.string(), {"sample", source.string(), "--nodes",
                                                         "1000000", "--seed", "1"}) != 0) {
    state.SkipWithError("lumi-inspect sample failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = dir / "db.lmvb";
    fs::remove(db);
    fs::copy_file(source, db);
    fs::remove(dir / "out.txt");
    // A database given as one file is served as modified: the shutdown writes it.
    lumivale::platform::Subprocess child(
        server.string(), {"--data", db.string(), "--listen", "127.0.0.1:0", "--log-level", "warn"},
        dir / "out.txt");
    if (!wait_for(dir / "out.txt", "Run with --help")) {
      state.SkipWithError("the server did not start");
      break;
    }
    state.ResumeTiming();
    child.signal(15);
    if (child.wait() != 0) {
      state.SkipWithError("the server did not stop cleanly");
      break;
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ShutdownModifiedMillionNodes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
