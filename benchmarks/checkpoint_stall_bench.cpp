// Commit latency while the redo log is checkpointed under a steady write load: several writers
// committing one small node each, one committing large batches, and a checkpointer that saves the
// database whenever its log has grown a given size past the file (as the server's does). Prints
// the latency of the small commits (median, p99, p99.9, max), of the large ones and of the
// checkpoints, one Markdown table.
//
//   build/benchmarks/checkpoint_stall_bench [SECONDS=20] [LOG_MB=4] [WRITERS=6] [BATCH=20000]
//                                           [RESERVE=0]
//
// RESERVE makes room for that many nodes first: the node table then never grows under the
// writers, and what is left of the longest commits is the checkpoints' part.
// The data directory is made under the current directory and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace fs = std::filesystem;
using namespace lumivale;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  void add(const std::vector<double>& more) {
    std::lock_guard lock(mutex);
    ms.insert(ms.end(), more.begin(), more.end());
  }
};

void print_row(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::cout << "| " << what << " | 0 | | | | |\n";
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  char line[256];
  std::snprintf(line, sizeof line, "| %s | %zu | %.2f | %.2f | %.2f | %.2f |", what, ms.size(),
                at(0.5), at(0.99), at(0.999), ms.back());
  std::cout << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 20;
  const std::uint64_t log_bytes = (argc > 2 ? std::stoull(argv[2]) : 4) << 20;
  const int writers = argc > 3 ? std::stoi(argv[3]) : 6;
  const int batch = argc > 4 ? std::stoi(argv[4]) : 20000;
  const std::uint64_t reserve = argc > 5 ? std::stoull(argv[5]) : 0;
  const fs::path dir =
      fs::current_path() / ("checkpoint-stall-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    std::unique_ptr<core::Database> db = core::Database::open(dir / "g.lmvb", true);
    core::SharedGraph& shared = db->shared();
    if (reserve != 0) {
      core::WriteTx tx = shared.begin_write();
      tx.reserve_nodes(reserve);
      tx.rollback();
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    Latencies small, large, checkpoints;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        std::vector<double> mine;
        for (std::int64_t i = 0; Clock::now() < end; ++i) {
          const Clock::time_point start = Clock::now();
          core::WriteTx tx = shared.begin_write();
          tx.create_node({"P"}, {{"w", core::PropertyValue(std::int64_t{w})},
                                 {"i", core::PropertyValue(i)},
                                 {"name", core::PropertyValue("name-" + std::to_string(i))},
                                 {"score", core::PropertyValue(static_cast<double>(i) * 0.5)}});
          tx.commit();
          mine.push_back(ms_since(start));
        }
        small.add(mine);
      });
    }
    threads.emplace_back([&] {
      std::vector<double> mine;
      const std::string text(53, 'x');
      for (std::int64_t b = 0; Clock::now() < end; ++b) {
        const Clock::time_point start = Clock::now();
        core::WriteTx tx = shared.begin_write();
        for (int i = 0; i < batch; ++i) {
          tx.create_node({"B"}, {{"b", core::PropertyValue(b)},
                                 {"i", core::PropertyValue(std::int64_t{i})},
                                 {"s", core::PropertyValue(text)}});
        }
        tx.commit();
        mine.push_back(ms_since(start));
      }
      large.add(mine);
    });
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (Clock::now() < end) {
        const std::optional<std::uint64_t> bytes =
            db->log_bytes_above_checkpoint(Clock::now() + std::chrono::milliseconds(100));
        if (bytes && *bytes >= log_bytes) {
          const Clock::time_point start = Clock::now();
          db->checkpoint();
          mine.push_back(ms_since(start));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      checkpoints.add(mine);
    });
    for (std::thread& t : threads) t.join();
    std::cout << "| " << seconds << " s, log " << (log_bytes >> 20) << " MiB, " << writers
              << " writers, batch " << batch << ", reserve " << reserve
              << " | count | p50 ms | p99 ms | p99.9 ms | max ms |\n"
              << "|---|---|---|---|---|---|\n";
    print_row("small commit", small.ms);
    print_row("large commit", large.ms);
    print_row("checkpoint", checkpoints.ms);
    std::cout << "nodes: " << shared.graph().node_count() << std::endl;
    core::Database::take_loaded_graph(std::move(db));
  } catch (const std::exception& e) {
    std::cerr << "checkpoint_stall_bench: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
