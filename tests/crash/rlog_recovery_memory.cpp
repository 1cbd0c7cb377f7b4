// Crash test of recovery under the memory limit, outside any test framework so that no thread
// exists when it forks. A child (this program again, as "child") saves a small graph, then in
// per-commit mode rewrites a large property of every node in each commit until the log is many
// times the graph, acknowledging each commit on a pipe and noting its peak resident size; it is
// killed with SIGKILL. A fresh process ("recover") then opens the database under a memory limit a
// little above the child's peak (and the one segment a scan holds) and must find every
// acknowledged commit, its own peak resident size staying under the limit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "platform/process.h"
#include "tests/crash/killed_writer.h"

namespace {

using namespace lumivale;
using crash::Mark;

constexpr std::int64_t kNodes = 2000;
constexpr std::int64_t kPerCommit = 2000;
constexpr std::size_t kPad = 1000;
// About 2 MB of log per commit: 60 commits are a log of some 120 MB over a graph of 2 MB.
constexpr std::size_t kCommits = 60;

std::string pad_for(std::int64_t seq) {
  return std::string(kPad, static_cast<char>('a' + seq % 26));
}

int child(const std::filesystem::path& db_path, int out_fd) {
  auto db = core::Database::open(db_path, true);
  std::vector<std::uint64_t> ids;
  {
    core::WriteTx tx = db->shared().begin_write();
    for (std::int64_t k = 0; k < kNodes; ++k) {
      ids.push_back(tx.create_node({"N"}, {{"k", core::PropertyValue(k)},
                                           {"v", core::PropertyValue(std::int64_t{-1})},
                                           {"pad", core::PropertyValue(pad_for(0))}}));
    }
    tx.commit();
  }
  db->checkpoint();
  const std::filesystem::path rss_path = db_path.parent_path() / "rss";
  for (std::int64_t seq = 0;; ++seq) {
    {
      core::WriteTx tx = db->shared().begin_write();
      const std::int64_t first = (seq * kPerCommit) % kNodes;
      for (std::int64_t k = first; k < first + kPerCommit; ++k) {
        tx.set_node_properties(ids[static_cast<std::size_t>(k)],
                               {{"k", core::PropertyValue(k)},
                                {"v", core::PropertyValue(seq)},
                                {"pad", core::PropertyValue(pad_for(seq))}});
      }
      tx.commit();
    }
    if (seq % 5 == 0) {
      std::ofstream(rss_path, std::ios::trunc) << platform::process_peak_resident_bytes() << "\n";
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "0 0 %lld\n", static_cast<long long>(seq));
    if (::write(out_fd, line, static_cast<std::size_t>(n)) != n) std::_Exit(3);
  }
}

// Opens under `limit` as the server does (sampling its working set), checks that each node holds
// the last acknowledged commit that wrote it or a later one, and prints its peak resident size.
int recover(const std::filesystem::path& db_path, std::uint64_t limit, std::int64_t last_acked) {
  core::set_memory_limit(limit);
  core::set_working_set_sampling(true);
  std::unique_ptr<core::Database> db;
  try {
    db = core::Database::open(db_path, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recover: open under %llu bytes failed: %s\n",
                 static_cast<unsigned long long>(limit), e.what());
    return 1;
  }
  const core::GraphStore& g = db->shared().graph();
  if (g.node_count() != static_cast<std::uint64_t>(kNodes)) {
    std::fprintf(stderr, "recover: %llu nodes\n", static_cast<unsigned long long>(g.node_count()));
    return 1;
  }
  for (const std::uint64_t id : g.all_node_ids()) {
    const auto key = g.node_property(id, "k");
    const std::int64_t k = key ? key->as_int() : -1;
    // The last acknowledged commit that wrote node k.
    std::int64_t expected = -1;
    for (std::int64_t s = last_acked; s >= 0 && s > last_acked - kNodes / kPerCommit; --s) {
      const std::int64_t first = (s * kPerCommit) % kNodes;
      if (k >= first && k < first + kPerCommit) {
        expected = s;
        break;
      }
    }
    const auto v = g.node_property(id, "v");
    const auto pad = g.node_property(id, "pad");
    if (!v || v->as_int() < expected || !pad || pad->as_string() != pad_for(v->as_int())) {
      std::fprintf(stderr, "recover: node %lld holds v=%lld, acknowledged %lld\n",
                   static_cast<long long>(k), v ? static_cast<long long>(v->as_int()) : -2LL,
                   static_cast<long long>(expected));
      return 1;
    }
  }
  const std::uint64_t peak = platform::process_peak_resident_bytes();
  std::printf("recovered under %llu bytes, peak resident %llu\n",
              static_cast<unsigned long long>(limit), static_cast<unsigned long long>(peak));
  if (peak > limit) {
    std::fprintf(stderr, "recover: peak resident %llu above the limit\n",
                 static_cast<unsigned long long>(peak));
    return 1;
  }
  core::Database::take_loaded_graph(std::move(db));  // no save: the next open replays again
  return 0;
}

std::uint64_t log_bytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".rlog.") != std::string::npos) {
      total += e.file_size();
    }
  }
  return total;
}

int parent(const char* self, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto db_path = dir / "memory.lmvb";
  std::set<Mark> acked;
  const crash::Round round = crash::run_killed_writer(self, db_path, 0, false, kCommits, acked);
  if (round.end != crash::RoundEnd::kKilled || acked.empty()) return 2;
  std::uint64_t running = 0;
  std::ifstream(dir / "rss") >> running;
  const std::uint64_t file = std::filesystem::file_size(db_path);
  const std::uint64_t log = log_bytes(dir);
  std::printf("killed after %zu commits: file %llu bytes, log %llu bytes, running resident %llu\n",
              acked.size(), static_cast<unsigned long long>(file),
              static_cast<unsigned long long>(log), static_cast<unsigned long long>(running));
  if (running == 0 || log < 20 * file) {
    std::fprintf(stderr, "the log is not many times the file\n");
    return 1;
  }
  // A quarter above what the writer held at its peak, and room for the one segment the scan reads
  // at a time: far below what the whole log would take in memory.
  const std::uint64_t limit = running + running / 4 + core::kDefaultSegmentSize;
  const std::int64_t last = std::get<2>(*acked.rbegin());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string limit_text = std::to_string(limit);
    const std::string last_text = std::to_string(last);
    ::execl(self, self, "recover", db_path.c_str(), limit_text.c_str(), last_text.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "child") return child(argv[2], std::atoi(argv[4]));
  if (argc == 5 && std::string(argv[1]) == "recover") {
    return recover(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoll(argv[4]));
  }
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() /
                     ("lumivale-rlog-memory-" + std::to_string(::getpid()));
  return parent(argv[0], dir);
}
