// Opening a database file as the server does (lock, journal, load, redo log): the time, the peak
// resident memory of the open, the resident memory once it has returned, the store's own estimate
// and the file's size, one Markdown table line per file. The file is read only, never written.
//
//   build/benchmarks/open_file_bench FILE.lmvb [FILE.lmvb ...]
//
// Run it on a file written by `lumivale-admin import` of a generated social graph (see
// ../shared/bench/README.md), one file per process run when the peak of each matters.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/storage/database.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace lumivale;

namespace {

std::string mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

void open_once(const fs::path& file) {
  platform::reset_process_peak_resident();
  const std::uint64_t before = platform::process_resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<core::Database> db = core::open_database_file(file, false);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t peak = platform::process_peak_resident_bytes();
  const std::uint64_t after = platform::process_resident_bytes();
  const core::GraphStore& g = db->shared().graph();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f s", s);
  std::cout << "| " << file.filename().string() << " | " << g.node_count() << " | "
            << g.edge_count() << " | " << secs << " | " << mib(peak - before) << " | "
            << mib(after - before) << " | " << mib(g.memory_estimate()) << " | "
            << mib(fs::file_size(file)) << " |" << std::endl;
  // Consumed without a checkpoint: the bench never writes the file.
  core::Database::take_loaded_graph(std::move(db));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: open_file_bench FILE.lmvb [FILE.lmvb ...]\n";
    return 2;
  }
  std::cout << "| file | nodes | relationships | open | peak resident (above start) | resident "
               "after open | store estimate | file |\n"
            << "|---|---|---|---|---|---|---|---|" << std::endl;
  try {
    for (int i = 1; i < argc; ++i) open_once(argv[i]);
  } catch (const std::exception& e) {
    std::cerr << "open_file_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
