// Logging on the emitting thread: an info event with two fields, formatted for every output and
// queued for the file writer (target: under 500 ns); and eight threads emitting at once, which
// must never wait for the file: what the queue cannot hold is dropped and reported.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "server/log.h"
#include "server/startup/logging.h"

namespace {

using namespace lumivale::server;
namespace fs = std::filesystem;

struct FileLogging {
  fs::path dir;
  std::shared_ptr<startup::LogWriter> writer;
  std::optional<startup::LogWriterGuard> guard;

  FileLogging() {
    dir = fs::temp_directory_path() / "lumivale_logging_bench";
    fs::remove_all(dir);
    auto started = startup::start_log_writer(std::make_unique<startup::RollingLogFile>(dir));
    writer = started.writer;
    guard.emplace(std::move(started.guard));
    // The file and the recent-line buffer, as a console run with a log directory has them
    // (standard output left out: a terminal would measure the terminal).
    install_log_outputs({startup::make_plain_sink(writer, true)},
                        LogFilter::parse("info", nullptr));
  }
  ~FileLogging() {
    install_log_outputs({}, LogFilter::parse("off", nullptr));
    guard.reset();
    fs::remove_all(dir);
  }
};

FileLogging& file_logging() {
  static FileLogging* f = new FileLogging();
  return *f;
}

void BM_InfoEventTwoFields(benchmark::State& state) {
  auto& f = file_logging();
  spdlog::logger& log = logger("lumivale_server::bench");
  const auto dropped_before = f.writer->dropped();
  std::int64_t i = 0;
  for (auto _ : state) {
    log.info("request served user={} rows={}", "alice", ++i);
  }
  state.counters["dropped"] = static_cast<double>(f.writer->dropped() - dropped_before);
}
BENCHMARK(BM_InfoEventTwoFields);

// Filtered out before any formatting.
void BM_DebugEventFilteredOut(benchmark::State& state) {
  file_logging();
  spdlog::logger& log = logger("lumivale_server::bench");
  std::int64_t i = 0;
  for (auto _ : state) log.debug("request served user={} rows={}", "alice", ++i);
}
BENCHMARK(BM_DebugEventFilteredOut);

void BM_EightThreadsMillionEach(benchmark::State& state) {
  auto& f = file_logging();
  spdlog::logger& log = logger("lumivale_server::bench");
  const auto dropped_before = f.writer->dropped();
  std::int64_t i = 0;
  for (auto _ : state) log.info("request served user={} rows={}", "alice", ++i);
  if (state.thread_index() == 0) {
    state.counters["dropped"] = static_cast<double>(f.writer->dropped() - dropped_before);
  }
}
BENCHMARK(BM_EightThreadsMillionEach)->Threads(8)->Iterations(1000000)->UseRealTime();

}  // namespace
