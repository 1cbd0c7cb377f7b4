// Crash test of the redo log's end under damage, outside any test framework so that no thread
// exists when it forks. Each of 100 rounds starts a child (this program again, as "child") that
// opens the database in per-commit mode with 65,536-byte segments and runs 4 committers, each
// acknowledging its commits on a pipe; after a few dozen acknowledgements the child is killed with
// SIGKILL. The parent then damages the last segment at random (a flipped bit, a truncation, a
// zeroed range, or nothing) and opens the database in per-commit mode itself. The open must either
// refuse with the damage text (the parent then restores the segment and opens again) or hold every
// acknowledged commit exactly once, unless it reported a cut on standard error: the acknowledged
// commits then missing are lost for good and must never come back in a later round.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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
#include "platform/file.h"
#include "tests/crash/killed_writer.h"

namespace {

using namespace lumivale;
using crash::Mark;

constexpr int kRounds = 100;

int child(const std::filesystem::path& db_path, int round, int out_fd, bool save) {
  core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
  auto db = core::Database::open(db_path, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::int64_t seq = 0;; ++seq) {
        core::WriteTx tx = db->shared().begin_write();
        // Two shapes of commit, so that cut batches and new ones sometimes line up exactly.
        tx.create_node({"C"}, {{"r", core::PropertyValue(round)},
                               {"t", core::PropertyValue(t)},
                               {"s", core::PropertyValue(seq)},
                               {"pad", core::PropertyValue(std::string(seq % 2 ? 40 : 300, 'p'))}});
        tx.commit();
        char line[64];
        const int n =
            std::snprintf(line, sizeof line, "%d %d %lld\n", round, t, static_cast<long long>(seq));
        if (::write(out_fd, line, static_cast<std::size_t>(n)) != n) std::_Exit(3);
      }
    });
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (save) db->checkpoint();
  }
}

struct Opened {
  bool refused = false;
  std::string error;
  std::string err;  // what the open wrote on standard error
  std::multiset<Mark> marks;
};

// Opens in per-commit mode (as the next child would), capturing standard error.
Opened open_db(const std::filesystem::path& db_path, const std::filesystem::path& err_path) {
  Opened out;
  std::cerr.flush();
  const int saved = ::dup(2);
  const int fd = ::open(err_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  try {
    core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
    auto loaded = core::Database::take_loaded_graph(core::Database::open(db_path, true));
    for (std::uint64_t id : loaded.graph.all_node_ids()) {
      auto r = loaded.graph.node_property(id, "r");
      auto t = loaded.graph.node_property(id, "t");
      auto s = loaded.graph.node_property(id, "s");
      if (r && t && s) out.marks.emplace(r->as_int(), t->as_int(), s->as_int());
    }
  } catch (const std::exception& e) {
    out.refused = true;
    out.error = e.what();
  }
  std::cerr.flush();
  ::dup2(saved, 2);
  ::close(saved);
  out.err = platform::read_file(err_path);
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  const std::string s = platform::read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

void put_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  platform::File f = platform::File::open(path, platform::OpenMode::kTruncate);
  f.write_all(std::as_bytes(std::span(bytes)));
}

std::string show(const Mark& m) {
  return "(" + std::to_string(std::get<0>(m)) + ", " + std::to_string(std::get<1>(m)) + ", " +
         std::to_string(std::get<2>(m)) + ")";
}

int parent(const char* self, const std::filesystem::path& dir, std::uint64_t seed) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto db_path = dir / "crash.lmvb";
  const auto err_path = dir.parent_path() / (dir.filename().string() + ".stderr");
  std::mt19937_64 rng(seed);
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::set<Mark> acked;
  std::set<Mark> lost;
  int refusals = 0, cuts = 0, lost_total = 0;
  for (int round = 0; round < kRounds; ++round) {
    const bool save = round % 4 == 3;
    const auto end = crash::run_killed_writer(self, db_path, round, save, 20 + rng() % 60, acked);
    if (end.end == crash::RoundEnd::kNoPipe) return 2;
    if (end.end != crash::RoundEnd::kKilled) return 1;
    const std::size_t count = end.acknowledged;

    // Damage the last segment's records (or the zeros right behind them).
    const auto segments = core::list_segments(dir, db_path.filename().string());
    if (segments.empty()) {
      std::fprintf(stderr, "round %d: no segment\n", round);
      return 1;
    }
    const std::filesystem::path last = segments.back();
    const std::vector<std::uint8_t> pristine = bytes_of(last);
    std::uint64_t extent = pristine.size();
    while (extent > core::kSegmentHeaderSize && pristine[extent - 1] == 0) --extent;
    // A roll the kill cut short leaves a file shorter than a header: nothing to damage.
    const std::uint64_t body =
        extent > core::kSegmentHeaderSize ? extent - core::kSegmentHeaderSize : 0;
    std::vector<std::uint8_t> bytes = pristine;
    std::string damage = "none";
    if (body > 0) {
      switch (rng() % 4) {
        case 0: {
          const std::uint64_t at = core::kSegmentHeaderSize +
                                   rng() % std::min<std::uint64_t>(body + 16, bytes.size() - 64);
          bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          damage = "bit flipped at " + std::to_string(at);
          break;
        }
        case 1: {
          const std::uint64_t at = core::kSegmentHeaderSize + body / 2 + rng() % (body - body / 2);
          bytes.resize(at);
          damage = "truncated to " + std::to_string(at);
          break;
        }
        case 2: {
          const std::uint64_t at = core::kSegmentHeaderSize + rng() % body;
          const std::uint64_t len = std::min<std::uint64_t>(1 + rng() % 4096, extent - at);
          std::fill(bytes.begin() + at, bytes.begin() + at + len, 0);
          damage = "zeroed " + std::to_string(len) + " bytes at " + std::to_string(at);
          break;
        }
        default:
          break;
      }
      put_bytes(last, bytes);
    }

    Opened opened = open_db(db_path, err_path);
    bool refused = false;
    if (opened.refused) {
      if (damage == "none" ||
          opened.error.find("WAL corrupted: rlog: damaged log in segment " + last.string()) != 0) {
        std::fprintf(stderr, "round %d (%s): open failed: %s\n", round, damage.c_str(),
                     opened.error.c_str());
        return 1;
      }
      if (bytes_of(last) != bytes) {
        std::fprintf(stderr, "round %d (%s): the refused open changed the segment\n", round,
                     damage.c_str());
        return 1;
      }
      refused = true;
      ++refusals;
      put_bytes(last, pristine);
      opened = open_db(db_path, err_path);
      if (opened.refused) {
        std::fprintf(stderr, "round %d: open of the restored log failed: %s\n", round,
                     opened.error.c_str());
        return 1;
      }
    }
    const bool cut = opened.err.find("rlog: log cut in segment ") != std::string::npos;
    cuts += cut;
    std::size_t missing = 0;
    for (const Mark& m : acked) {
      const std::size_t n = opened.marks.count(m);
      if (n == 1) continue;
      if (n == 0 && cut) {
        ++missing;
        continue;
      }
      std::fprintf(stderr, "round %d (%s): acknowledged node %s found %zu times; stderr: %s\n",
                   round, damage.c_str(), show(m).c_str(), n, opened.err.c_str());
      return 1;
    }
    for (const Mark& m : lost) {
      if (opened.marks.count(m) != 0) {
        std::fprintf(stderr, "round %d (%s): node %s, cut in an earlier round, came back\n", round,
                     damage.c_str(), show(m).c_str());
        return 1;
      }
    }
    for (auto it = opened.marks.begin(); it != opened.marks.end();
         it = opened.marks.upper_bound(*it)) {
      if (opened.marks.count(*it) > 1) {
        std::fprintf(stderr, "round %d (%s): node %s found twice\n", round, damage.c_str(),
                     show(*it).c_str());
        return 1;
      }
    }
    for (auto it = acked.begin(); it != acked.end();) {
      if (opened.marks.count(*it) == 0) {
        lost.insert(*it);
        it = acked.erase(it);
      } else {
        ++it;
      }
    }
    // Without damage (or once it is undone) a cut may drop only a batch the kill left unfinished.
    if (missing > 0 && (damage == "none" || refused)) {
      std::fprintf(stderr, "round %d: %zu acknowledged nodes missing without damage; stderr: %s\n",
                   round, missing, opened.err.c_str());
      return 1;
    }
    lost_total += static_cast<int>(missing);
    std::printf("round %d: %zu acknowledged, %zu nodes, %s%s%s\n", round, count,
                opened.marks.size(), damage.c_str(), refused ? ", refused" : "",
                cut ? (", cut: " + std::to_string(missing) + " acknowledged lost").c_str() : "");
  }
  std::printf("%d rounds: %d refused, %d cut, %d acknowledged commits lost to reported cuts\n",
              kRounds, refusals, cuts, lost_total);
  std::filesystem::remove_all(dir);
  std::filesystem::remove(err_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "child") {
    return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5][0] == '1');
  }
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() /
                     ("lumivale-rlog-damage-" + std::to_string(::getpid()));
  const std::uint64_t seed =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  return parent(argv[0], dir, seed);
}
