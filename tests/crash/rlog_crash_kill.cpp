// Crash test of per-commit durability, outside any test framework so that no thread exists when
// it forks. Each round starts a child (this program again, as "child") that opens a database in
// per-commit mode with 65,536-byte segments, runs 4 committers creating nodes marked
// (round, thread, seq) and reports every acknowledged commit on a pipe; some rounds also save
// while the committers run. After at least 500 acknowledgements the child is killed with SIGKILL
// at a random moment. The parent then checks that the reopened database holds every acknowledged
// node exactly once and no node twice, and goes on with the next round on the same database.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/crash/killed_writer.h"

namespace {

using namespace lumivale;
using crash::Mark;

int child(const std::filesystem::path& db_path, int round, int out_fd, bool save) {
  core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
  auto db = core::Database::open(db_path, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::int64_t seq = 0;; ++seq) {
        core::WriteTx tx = db->shared().begin_write();
        tx.create_node({"C"}, {{"r", core::PropertyValue(round)},
                               {"t", core::PropertyValue(t)},
                               {"s", core::PropertyValue(seq)},
                               {"pad", core::PropertyValue(std::string(200, 'p'))}});
        tx.commit();
        char line[64];
        const int n =
            std::snprintf(line, sizeof line, "%d %d %lld\n", round, t, static_cast<long long>(seq));
        if (::write(out_fd, line, static_cast<std::size_t>(n)) != n) std::_Exit(3);
      }
    });
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (save) db->checkpoint();
  }
}

std::multiset<Mark> marks_in(const std::filesystem::path& db_path) {
  // The child's segment size: a shorter segment would read as a truncated one.
  core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
  auto loaded = core::Database::take_loaded_graph(core::Database::open(db_path, false));
  std::multiset<Mark> out;
  for (std::uint64_t id : loaded.graph.all_node_ids()) {
    auto r = loaded.graph.node_property(id, "r");
    auto t = loaded.graph.node_property(id, "t");
    auto s = loaded.graph.node_property(id, "s");
    if (r && t && s) out.emplace(r->as_int(), t->as_int(), s->as_int());
  }
  return out;
}

int parent(const char* self, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto db_path = dir / "crash.lmvb";
  std::mt19937_64 rng(std::random_device{}());
  std::set<Mark> acked;
  for (int round = 0; round < 20; ++round) {
    const bool save = round % 3 == 1;
    const auto end = crash::run_killed_writer(self, db_path, round, save, 500 + rng() % 300, acked);
    if (end.end == crash::RoundEnd::kNoPipe) return 2;
    if (end.end != crash::RoundEnd::kKilled) return 1;
    const std::size_t count = end.acknowledged;
    std::multiset<Mark> found;
    try {
      found = marks_in(db_path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "round %d: reopen failed: %s\n", round, e.what());
      return 1;
    }
    for (const Mark& m : acked) {
      if (found.count(m) != 1) {
        std::fprintf(stderr, "round %d: acknowledged node (%lld, %lld, %lld) found %zu times\n",
                     round, (long long)std::get<0>(m), (long long)std::get<1>(m),
                     (long long)std::get<2>(m), found.count(m));
        return 1;
      }
    }
    for (auto it = found.begin(); it != found.end(); it = found.upper_bound(*it)) {
      if (found.count(*it) > 1) {
        std::fprintf(stderr, "round %d: node (%lld, %lld, %lld) found twice\n", round,
                     (long long)std::get<0>(*it), (long long)std::get<1>(*it),
                     (long long)std::get<2>(*it));
        return 1;
      }
    }
    std::printf("round %d: %zu acknowledged, %zu nodes, save=%d\n", round, count, found.size(),
                save ? 1 : 0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "child") {
    return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5][0] == '1');
  }
  const std::filesystem::path dir = argc > 1
                                        ? std::filesystem::path(argv[1])
                                        : std::filesystem::temp_directory_path() /
                                              ("lumivale-rlog-crash-" + std::to_string(::getpid()));
  return parent(argv[0], dir);
}
