// Crash-point sweep under simulated power loss, outside any test framework so that it can start
// children freely. A child ("run") executes a fixed workload in wal mode (commits with property
// changes, relationship creation and deletion, two index creations, full and incremental
// checkpoints, redo-log segment rolls, a clean close) with the power-loss model installed; at
// operation N the model writes what a power cut leaves and the child ends. A second child
// ("reopen") opens that image in wal mode under the model again and is cut at operation M of
// its recovery. The parent opens what is left and checks: it opens; it holds exactly the
// acknowledged commits (or those and the one in flight), never part of a commit; every index
// answers as a fresh build would.
//
//   power_loss [--all | --sample COUNT] [--seed S] [--dir D]
#include "platform/power_loss.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/graph/index_key.h"
#include "core/storage/database.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace {

using namespace lumivale;
namespace fs = std::filesystem;

constexpr int kNodes = 150;
constexpr const char* kDbName = "g.lmvb";

// The expected graph, keyed by the values the workload gives (ids are the engine's business).
struct Expected {
  std::map<std::int64_t, std::int64_t> nodes;  // k -> v
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>>
      rels;  // (k of source, k of target, w)
  std::set<std::string> indexes;
};

std::string fingerprint(const Expected& e) {
  std::string out;
  for (const auto& [k, v] : e.nodes)
    out += "n " + std::to_string(k) + " " + std::to_string(v) + "\n";
  for (const auto& name : e.indexes) out += "i " + name + "\n";
  for (const auto& [s, t, w] : e.rels) {
    out += "r " + std::to_string(s) + " " + std::to_string(t) + " " + std::to_string(w) + "\n";
  }
  return out;
}

// Runs the workload against `db` (or, without one, only against the expectation), calling
// `acked` after each commit returns. Returns the expectation after every commit count.
std::vector<Expected> workload(core::Database* db, const std::function<void(int)>& acked) {
  std::vector<Expected> states(1);
  Expected e;
  std::vector<std::uint64_t> node_ids;
  std::map<std::int64_t, std::uint64_t> rel_ids;  // w -> id
  int commits = 0;
  auto done = [&] {
    states.push_back(e);
    ++commits;
    if (acked) acked(commits);
  };
  auto commit = [&](auto&& body) {
    if (db) {
      core::WriteTx tx = db->shared().begin_write();
      body(&tx);
      tx.commit();
    } else {
      body(nullptr);
    }
    done();
  };
  commit([&](core::WriteTx* tx) {
    if (tx) tx->create_index("by_k", "N", "k");
    e.indexes.insert("k");
  });
  const std::string pad(1400, 'p');
  for (int i = 0; i < kNodes; ++i) {
    commit([&](core::WriteTx* tx) {
      if (tx) {
        node_ids.push_back(tx->create_node({"N"}, {{"k", core::PropertyValue(std::int64_t{i})},
                                                   {"v", core::PropertyValue(std::int64_t{0})},
                                                   {"pad", core::PropertyValue(pad)}}));
      }
      e.nodes[i] = 0;
      if (i >= 1) {
        if (tx) {
          rel_ids[i] = tx->create_edge(node_ids[i - 1], node_ids[i], "R",
                                       {{"w", core::PropertyValue(std::int64_t{i})}});
        }
        e.rels.emplace(i - 1, i, i);
      }
      if (i % 5 == 4) {
        if (tx) {
          tx->set_node_properties(node_ids[i - 3], {{"k", core::PropertyValue(std::int64_t{i - 3})},
                                                    {"v", core::PropertyValue(std::int64_t{i})},
                                                    {"pad", core::PropertyValue(pad)}});
          tx->delete_edge(rel_ids.at(i - 2));
        }
        e.nodes[i - 3] = i;
        e.rels.erase({i - 3, i - 2, i - 2});
      }
    });
    if (i == 40 && db) db->checkpoint();  // the first: the whole file
    if (i == 60) {
      commit([&](core::WriteTx* tx) {
        if (tx) tx->create_index("by_v", "N", "v");
        e.indexes.insert("v");
      });
    }
    if ((i == 80 || i == 120) && db) db->checkpoint();  // through the page journal
  }
  return states;
}

void use_small_segments() { core::set_rlog_segment_size_for_testing(core::kMinSegmentSize); }

int run_child(const fs::path& dir, std::uint64_t crash_at, std::uint64_t seed, int keep,
              const fs::path& image) {
  use_small_segments();
  fs::remove_all(dir);
  fs::create_directories(dir);
  static int acked = 0;
  static fs::path acked_file;
  acked_file = image.string() + ".acked";
  platform::install_power_loss(
      platform::PowerLossPlan{dir, crash_at, seed, static_cast<platform::PowerLossKeep>(keep),
                              image, [] { std::ofstream(acked_file) << acked << "\n"; },
                              std::getenv("LUMIVALE_POWER_LOSS_TRACE") != nullptr});
  {
    auto db = core::Database::open(dir / kDbName, true);
    workload(db.get(), [](int n) { acked = n; });
  }  // the clean close
  std::printf("%llu\n", static_cast<unsigned long long>(platform::power_loss_operations()));
  return 0;
}

int reopen_child(const fs::path& dir, std::uint64_t crash_at, std::uint64_t seed,
                 const fs::path& image) {
  use_small_segments();
  platform::install_power_loss(
      platform::PowerLossPlan{dir, crash_at, seed, platform::PowerLossKeep::kRandom, image, {}});
  try {
    auto db = core::Database::open(dir / kDbName, true);
    core::Database::take_loaded_graph(std::move(db));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recovery failed: %s\n", e.what());
    return 3;
  }
  return 0;
}

int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  int fds[2];
  if (out && ::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  if (out) {
    ::close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Empty when the database at `dir` holds the state after `acked` commits (or after the one in
// flight too) with indexes that answer as a fresh build; else what is wrong.
std::string check(const fs::path& dir, int acked, const std::vector<Expected>& states) {
  use_small_segments();
  std::optional<core::LoadedDatabase> loaded;
  try {
    loaded.emplace(core::Database::take_loaded_graph(core::Database::open(dir / kDbName, false)));
  } catch (const std::exception& e) {
    return std::string("open failed: ") + e.what();
  }
  const auto& g = loaded->graph;
  Expected found;
  std::map<std::uint64_t, std::int64_t> k_of;
  for (std::uint64_t id : g.all_node_ids()) {
    auto k = g.node_property(id, "k");
    auto v = g.node_property(id, "v");
    if (!k || !v) return "node " + std::to_string(id) + " lacks k or v";
    k_of[id] = k->as_int();
    found.nodes[k->as_int()] = v->as_int();
  }
  for (std::uint64_t id : g.all_edge_ids()) {
    auto edge = g.find_edge(id);
    auto w = g.edge_property(id, "w");
    if (!edge || !w) return "relationship " + std::to_string(id) + " incomplete";
    found.rels.emplace(k_of.at((*edge)->source), k_of.at((*edge)->target), w->as_int());
  }
  for (const std::string prop : {"k", "v"}) {
    const auto zero = *core::IndexKey::from_property_value(core::PropertyValue(std::int64_t{0}));
    if (g.index_seek("N", prop, zero)) found.indexes.insert(prop);
  }
  const std::string fp = fingerprint(found);
  int matched = -1;
  for (int j = acked; j <= acked + 1 && j < static_cast<int>(states.size()); ++j) {
    if (fp == fingerprint(states[j])) matched = j;
  }
  if (matched < 0) {
    std::string other = "none";
    for (std::size_t j = 0; j < states.size(); ++j) {
      if (fp == fingerprint(states[j])) other = std::to_string(j);
    }
    return "graph is no committed state at " + std::to_string(acked) +
           " acknowledged (it is the state after " + other + " commits, " +
           std::to_string(found.nodes.size()) + " nodes):\n" + fp;
  }
  for (const std::string prop : {"k", "v"}) {
    if (!found.indexes.contains(prop)) continue;
    std::map<std::int64_t, std::set<std::uint64_t>> by_value;
    for (const auto& [id, k] : k_of) by_value[g.node_property(id, prop)->as_int()].insert(id);
    for (const auto& [value, ids] : by_value) {
      auto hit =
          g.index_seek("N", prop, *core::IndexKey::from_property_value(core::PropertyValue(value)));
      if (!hit || std::set<std::uint64_t>(hit->begin(), hit->end()) != ids) {
        return "index on " + prop + " answers wrongly for " + std::to_string(value);
      }
    }
  }
  return {};
}

int parent(const std::string& self, bool all, std::size_t sample, std::uint64_t seed,
           const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto states = workload(nullptr, {});
  std::string out;
  if (run({self, "run", (dir / "count").string(), "0", "0", "0", (dir / "none").string()}, &out) !=
      0) {
    std::fprintf(stderr, "workload failed without a crash\n");
    return 1;
  }
  const std::uint64_t total = std::stoull(out);
  std::vector<std::uint64_t> points;
  std::mt19937_64 rng(seed);
  if (all || sample >= total) {
    for (std::uint64_t n = 1; n <= total; ++n) points.push_back(n);
  } else {
    std::set<std::uint64_t> chosen;
    while (chosen.size() < sample) chosen.insert(1 + rng() % total);
    points.assign(chosen.begin(), chosen.end());
  }
  std::printf("workload: %llu operations, %zu commits; %zu crash points, seed %llu\n",
              static_cast<unsigned long long>(total), states.size() - 1, points.size(),
              static_cast<unsigned long long>(seed));
  int failures = 0;
  for (std::uint64_t n : points) {
    const std::uint64_t point_seed = rng();
    const int keep = static_cast<int>(point_seed % 3);
    const fs::path work = dir / "work", image = dir / "image", image2 = dir / "image2";
    const int rc = run({self, "run", work.string(), std::to_string(n), std::to_string(point_seed),
                        std::to_string(keep), image.string()});
    if (rc != platform::kPowerLossExitCode) {
      std::fprintf(stderr, "crash point %llu: workload ended with %d\n",
                   static_cast<unsigned long long>(n), rc);
      ++failures;
      continue;
    }
    int acked = 0;
    std::ifstream(image.string() + ".acked") >> acked;
    // A second cut inside the recovery of the first.
    const std::uint64_t m = 1 + point_seed / 3 % 12;
    fs::remove_all(image2);
    const int rc2 = run({self, "reopen", image.string(), std::to_string(m),
                         std::to_string(point_seed >> 8), image2.string()});
    const fs::path final_dir = rc2 == platform::kPowerLossExitCode ? image2 : image;
    std::string why = rc2 == 0 || rc2 == platform::kPowerLossExitCode
                          ? check(final_dir, acked, states)
                          : "recovery ended with " + std::to_string(rc2);
    if (!why.empty()) {
      std::fprintf(stderr, "crash point %llu (keep %d, seed %llu, second cut %llu%s): %s\n",
                   static_cast<unsigned long long>(n), keep,
                   static_cast<unsigned long long>(point_seed), static_cast<unsigned long long>(m),
                   rc2 == platform::kPowerLossExitCode ? "" : " not reached", why.c_str());
      if (++failures >= 5) break;
    }
  }
  if (failures == 0) fs::remove_all(dir);
  std::printf("%s\n", failures == 0 ? "all crash points recovered" : "FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  if (a.size() == 7 && a[1] == "run") {
    return run_child(a[2], std::stoull(a[3]), std::stoull(a[4]), std::stoi(a[5]), a[6]);
  }
  if (a.size() == 6 && a[1] == "reopen") {
    return reopen_child(a[2], std::stoull(a[3]), std::stoull(a[4]), a[5]);
  }
  bool all = false;
  std::size_t sample = 320;
  std::uint64_t seed = 42;
  fs::path dir = fs::temp_directory_path() / ("lumivale-power-loss-" + std::to_string(::getpid()));
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--all")
      all = true;
    else if (a[i] == "--sample" && i + 1 < a.size())
      sample = std::stoul(a[++i]);
    else if (a[i] == "--seed" && i + 1 < a.size())
      seed = std::stoull(a[++i]);
    else if (a[i] == "--dir" && i + 1 < a.size())
      dir = a[++i];
  }
  return parent(fs::read_symlink("/proc/self/exe").string(), all, sample, seed, dir);
}
