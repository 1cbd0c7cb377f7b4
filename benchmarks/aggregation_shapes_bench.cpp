// Aggregations over generated chain shapes (one to four :Friend steps in mixed directions, filters
// on one or several nodes and on relationships, aggregates DISTINCT or not, grouped by properties
// of any chain node, OPTIONAL parts) on the social graph of the benchmarks (--data DIR, or the
// generator's preset, small by default: 100,000 users, 1 M relationships), with the catalogue's
// indexes on :User(id) and :User(age) and without them, each shape with the aggregation shortcuts
// and without (the general routes, as `lumi-inspect run --no-shortcuts`). With no data given and
// no generator at hand (or with --toy), the shapes run on a generated graph of
// LUMIVALE_SHAPES_NODES users (2,000 by default, five relationships each, one end drawn with the
// skew LUMIVALE_SHAPES_SKEW_PERCENT / 100, 1.5 by default).
//
// The cost model: a shape's relationship visits are the relationships a walk level by level over
// its chain visits when every distinct node of a level is expanded once (each step's relationships
// out of the nodes the step leaves, filters left aside; the OPTIONAL step from its node's level).
// A shape's cost ratio is its time per visit over the plain two-step count's time per visit
// (MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m), with the shortcuts and the
// same indexes, timed just before the shape: the machine's speed drifts over a run): 20 means the
// shape took as long as the plain count would over 20 times the shape's visits. The plain ratio
// is its time over the plain count's time.
//
// Each shape's time is the best of LUMIVALE_SHAPES_RUNS runs (3 by default; one where a run takes
// over 100 ms), each parsing and planning the statement too, up to its records (the bench's own
// rendering and sorting of them for the comparison is left out). A run is capped: with the
// shortcuts at LUMIVALE_SHAPES_CAP_MS (500 by default), the statement's deadline; the shape is
// then listed as "over". Without them at the same cap, or sooner at four times the shortcuts'
// time and 20 ms more: past that the general path is surely not the faster one, and its time
// shows as "> cap". Where the shortcuts' time is over 1.25 times the general path's and 1 ms
// more, both are timed again and the better sittings kept; a shape still so is marked SLOWER.
// The two answers are compared too (DIFFERS when they are not the same rows). Without the
// shortcuts the folded and class forms still answer (they are the general path's own), so with
// LUMIVALE_SHAPES_PLAIN_MS each shape is also run unoptimised, as the plain plan the forms are
// held to, within that many ms, and compared with the shortcuts' answer (DIFFERS-PLAIN where not
// the same rows; the summary says how many shapes the plain plan answered in time). Each shape line
// names the route that answered with the shortcuts and the one without ("unfinished" where the
// deadline ended it). LUMIVALE_SHAPES_COUNT
// shapes are drawn (200 by default); LUMIVALE_SHAPES_ONLY keeps those whose text holds it,
// LUMIVALE_SHAPES_PICK those of the numbers it lists ("12,18"); LUMIVALE_SHAPES_TEXTS holds
// statements to time in their place, one per line (their visits counted as one step's).
//
//   build/benchmarks/aggregation_shapes_bench --data /tmp/sg
//   build/benchmarks/aggregation_shapes_bench --toy --benchmark_filter=GeneratedShapes/indexes:0
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchmarks/social_graph_data.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/operators/chain_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_groups.h"
#include "cypher/session/session.h"
#include "cypher/statement_deadline.h"
#include "platform/clock.h"
#include "tests/cypher/aggregation_shapes.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher {
namespace {

namespace fs = std::filesystem;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10))
                                    : fallback;
}

// Where the graph comes from: the command line's own options.
struct GraphSource {
  std::string data;
  std::string preset = "small";
  std::string gen_script;
  bool toy = false;
};
GraphSource& graph_source() {
  static GraphSource source;
  return source;
}

// The users and relationships of the social graph's files as a ShapeGraph (every one :Friend),
// for counting the shapes' visits.
testing::ShapeGraph read_shape_graph(const fs::path& dir) {
  testing::ShapeGraph out;
  std::unordered_map<std::int64_t, std::uint32_t> index;
  const auto lines = [](const std::string& text, auto&& line) {
    std::size_t at = text.find('\n');  // past the header
    while (at != std::string::npos && at + 1 < text.size()) {
      const std::size_t end = text.find('\n', at + 1);
      line(std::string_view(text).substr(at + 1,
                                         (end == std::string::npos ? text.size() : end) - at - 1));
      at = end;
    }
  };
  lines(bench::read_file(dir / "nodes.csv"), [&](std::string_view line) {
    if (line.empty()) return;
    index.emplace(std::stoll(std::string(line.substr(0, line.find(',')))),
                  static_cast<std::uint32_t>(out.nodes++));
  });
  lines(bench::read_file(dir / "rels.csv"), [&](std::string_view line) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return;
    const auto from = index.find(std::stoll(std::string(line.substr(0, comma))));
    const auto to = index.find(std::stoll(std::string(line.substr(comma + 1))));
    if (from == index.end() || to == index.end())
      throw std::runtime_error("rels.csv: no such user");
    out.edges.push_back({from->second, to->second, true});
  });
  return out;
}

struct Setup {
  std::unique_ptr<core::SharedGraph> shared;
  std::string graph_name;
  testing::ShapeGraph edges;
  std::vector<testing::AggregationShape> shapes;
  std::vector<std::uint64_t> visits;
  testing::AggregationShape two_step = testing::plain_two_step_count();
  std::uint64_t two_step_visits = 0;
  bool indexed = false;

  Setup() {
    // The work from which the chain folds go to the pool (LUMIVALE_SHAPES_PARALLEL_WORK).
    if (const char* w = std::getenv("LUMIVALE_SHAPES_PARALLEL_WORK")) {
      operators::folded_chain_parallel_work() = std::strtoull(w, nullptr, 10);
    }
    const GraphSource& source = graph_source();
    testing::ShapeVocabulary vocabulary;
    if (!source.toy) {
      std::optional<fs::path> generated;
      try {
        const fs::path dir =
            bench::social_graph_dir(source.data, source.preset, source.gen_script, generated);
        shared = std::make_unique<core::SharedGraph>(core::GraphStore());
        const std::int64_t begin = platform::monotonic_ns();
        bench::load_graph(*shared, dir, "unwind");
        edges = read_shape_graph(dir);
        indexed = true;
        vocabulary = testing::social_graph_vocabulary(static_cast<std::int64_t>(edges.nodes));
        graph_name = "the social graph in " + dir.string();
        std::fprintf(stderr, "loaded %s (%zu users, %zu relationships) in %.1f s\n",
                     graph_name.c_str(), edges.nodes, edges.edges.size(),
                     static_cast<double>(platform::monotonic_ns() - begin) / 1e9);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "no social graph (%s): the shapes run on the generated graph\n",
                     e.what());
        shared.reset();
      }
      if (generated) fs::remove_all(*generated);
    }
    if (!shared) {
      const std::size_t nodes = env_size("LUMIVALE_SHAPES_NODES", 2000);
      const double skew = static_cast<double>(env_size("LUMIVALE_SHAPES_SKEW_PERCENT", 150)) / 100;
      core::GraphStore store;
      edges = testing::make_shape_graph(store, nodes, nodes * 5, 11, skew);
      shared = std::make_unique<core::SharedGraph>(std::move(store));
      vocabulary = testing::shape_graph_vocabulary(nodes);
      graph_name = "a generated graph of " + std::to_string(nodes) + " users";
    }
    shapes = testing::generate_shapes(testing::kShapeSeed, env_size("LUMIVALE_SHAPES_COUNT", 200),
                                      vocabulary);
    // Statements of one's own in place of the generated shapes, one per line.
    if (const char* texts = std::getenv("LUMIVALE_SHAPES_TEXTS")) {
      shapes.clear();
      std::string_view rest(texts);
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        testing::AggregationShape shape;
        shape.text = std::string(rest.substr(0, end));
        shape.ordered = shape.text.find("ORDER BY") != std::string::npos;
        shape.steps = {{testing::ShapeDirection::Out, true, 0}};
        if (!shape.text.empty()) shapes.push_back(std::move(shape));
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    const testing::ShapeAdjacency adjacency(edges);
    for (const auto& s : shapes) visits.push_back(testing::shape_visits(s, adjacency));
    two_step_visits = testing::shape_visits(two_step, adjacency);
  }

  // The catalogue's indexes, :User(id) and :User(age), made or dropped.
  void set_indexes(bool on) {
    if (on == indexed) return;
    const session::ParameterMap none;
    if (on) {
      bench::run_statement(*shared, "CREATE INDEX FOR (u:User) ON (u.id)", none);
      bench::run_statement(*shared, "CREATE INDEX FOR (u:User) ON (u.age)", none);
    } else {
      std::vector<std::string> names;
      {
        core::ReadTx tx = shared->begin_read();
        for (const auto& record :
             session::execute_query(tx, "SHOW INDEXES YIELD name RETURN name", none).records) {
          names.push_back(record.at(0).as_string());
        }
      }
      for (const std::string& name : names) {
        bench::run_statement(*shared, "DROP INDEX `" + name + "`", none);
      }
    }
    indexed = on;
  }
  const core::GraphAccess& graph() const { return shared->graph(); }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The route that answered, from this thread's counts before and after a run.
struct RouteCounts {
  std::array<std::uint64_t, 7> routes = operators::aggregation_route_counts();
  std::uint64_t folded = operators::folded_chain_runs();
  std::uint64_t groups = operators::folded_group_runs();
  std::uint64_t counted = operators::counted_expansion_runs();
  std::uint64_t walked = operators::chain_walk_runs();
};

std::string route_between(const RouteCounts& before, const RouteCounts& after) {
  if (after.groups != before.groups) return "folded-groups";
  if (after.folded != before.folded) return "folded-chain";
  if (after.walked != before.walked) return "chain-walk";
  if (after.counted != before.counted) return "counted";
  static const char* const kNames[] = {"relationship-count", "index-keys", "node-scan",
                                       "two-hop-count",      "expansion",  "general",
                                       "two-hop-distinct"};
  for (std::size_t i = 0; i < before.routes.size(); ++i) {
    if (after.routes[i] != before.routes[i]) return kNames[i];
  }
  return "-";
}

struct Run {
  double ns = 0;
  bool answered = false;  // within the deadline, without an error
  std::string rows;       // the answer (sorted where no ORDER BY fixes it)
  std::string route;
};

Run time_run(const testing::AggregationShape& shape, bool shortcuts, std::int64_t deadline_ms,
             bool optimize = true) {
  Setup& s = setup();
  testing::RunOptions options;
  options.optimize = optimize;
  options.shortcuts = shortcuts;
  options.timeout_ms = deadline_ms;
  options.sorted = !shape.ordered;
  const RouteCounts before;
  std::int64_t statement_ns = 0;
  options.statement_ns = &statement_ns;
  Run run;
  run.rows = testing::run_statement(s.graph(), shape.text, options);
  run.ns = static_cast<double>(statement_ns);
  run.answered = run.rows.rfind("error:", 0) != 0;
  // A form counts its run once it answers: a statement ended by its deadline shows no route.
  run.route = run.answered ? route_between(before, RouteCounts()) : "unfinished";
  return run;
}

bool timed_out(const Run& run) {
  return !run.answered && run.rows.find(kQueryTimedOutMessage) != std::string::npos;
}

// The best of `runs` (one where a run takes over 100 ms, or does not answer: a single run's spread
// is a small part of such a time).
Run best_of(const testing::AggregationShape& shape, bool shortcuts, std::int64_t deadline_ms,
            std::size_t runs) {
  Run best = time_run(shape, shortcuts, deadline_ms);
  for (std::size_t r = 1; best.answered && best.ns < 1e8 && r < runs; ++r) {
    Run again = time_run(shape, shortcuts, deadline_ms);
    if (again.answered && again.ns < best.ns) best = std::move(again);
  }
  return best;
}

double two_step_ns(int runs) {
  Setup& s = setup();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, time_run(s.two_step, true, 600000).ns);
  return best;
}

void BM_PlainTwoStepCount(benchmark::State& state) {
  Setup& s = setup();
  s.set_indexes(state.range(0) != 0);
  const bool shortcuts = state.range(1) != 0;
  for (auto _ : state) {
    if (!time_run(s.two_step, shortcuts, 600000).answered) state.SkipWithError("failed");
  }
  state.counters["visits"] = static_cast<double>(s.two_step_visits);
}
BENCHMARK(BM_PlainTwoStepCount)
    ->ArgNames({"indexes", "shortcuts"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

struct Result {
  std::size_t shape = 0;
  Run on, off;              // with the shortcuts and without
  bool off_capped = false;  // the general path ran into its cap
  double two_step = 0;      // the plain count's time just before
  double ratio = 0;         // the cost ratio (per visit)
  double plain_ratio = 0;   // time over the plain count's time
  bool slower = false;      // the shortcuts slower than the general path
  bool differs = false;
  bool plain_checked = false;  // the unoptimised plan answered within LUMIVALE_SHAPES_PLAIN_MS
  bool differs_plain = false;
};

std::string ms_text(double ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", ns / 1e6);
  return buf;
}

void BM_GeneratedShapes(benchmark::State& state) {
  Setup& s = setup();
  const bool indexes = state.range(0) != 0;
  s.set_indexes(indexes);
  const auto cap_ms = static_cast<std::int64_t>(env_size("LUMIVALE_SHAPES_CAP_MS", 500));
  const std::size_t runs = std::max<std::size_t>(env_size("LUMIVALE_SHAPES_RUNS", 3), 1);
  const auto plain_ms = static_cast<std::int64_t>(env_size("LUMIVALE_SHAPES_PLAIN_MS", 0));
  const char* only = std::getenv("LUMIVALE_SHAPES_ONLY");
  std::vector<std::size_t> picked;
  if (const char* pick = std::getenv("LUMIVALE_SHAPES_PICK")) {
    for (const char* at = pick; *at != '\0';) {
      char* end = nullptr;
      picked.push_back(static_cast<std::size_t>(std::strtoull(at, &end, 10)));
      at = *end == ',' ? end + 1 : end;
      if (end == at && *at != '\0') break;
    }
  }
  std::fprintf(
      stderr,
      "\nshapes on %s, %s the indexes on :User(id) and :User(age); times in ms, ratio: "
      "per visit against the plain two-step count, plain: time against it\n"
      "  #  |   ratio |   plain |  shortcuts | no shortcuts |    visits | route (with / without"
      " shortcuts) | flags | shape\n",
      s.graph_name.c_str(), indexes ? "with" : "without");
  std::size_t over = 0, slower_count = 0, differs = 0, failed = 0, plain_checked = 0,
              differs_plain = 0;
  // Each shape's line as soon as it is timed: a long run shows how far it has come.
  const auto print = [&](const Result& r) {
    std::string flags;
    if (!r.on.answered) flags += timed_out(r.on) ? " over" : " FAILED";
    if (r.slower) flags += " SLOWER";
    if (r.differs) flags += " DIFFERS";
    if (r.differs_plain) flags += " DIFFERS-PLAIN";
    const std::string off = r.off.answered ? ms_text(r.off.ns)
                            : r.off_capped ? "> " + ms_text(r.off.ns)
                                           : "failed";
    const std::string routes = r.on.route + " / " + r.off.route;
    std::fprintf(stderr, "%4zu | %7.1f | %7.1f | %10s | %12s | %9llu | %-28s |%-6s | %s\n", r.shape,
                 r.ratio, r.plain_ratio, ((r.on.answered ? "" : "> ") + ms_text(r.on.ns)).c_str(),
                 off.c_str(), static_cast<unsigned long long>(s.visits[r.shape]), routes.c_str(),
                 flags.c_str(), s.shapes[r.shape].text.c_str());
  };
  std::vector<Result> results;
  for (auto _ : state) {
    results.clear();
    for (std::size_t i = 0; i < s.shapes.size(); ++i) {
      const testing::AggregationShape& shape = s.shapes[i];
      if (only != nullptr && shape.text.find(only) == std::string::npos) continue;
      if (!picked.empty() && std::find(picked.begin(), picked.end(), i) == picked.end()) continue;
      Result r;
      r.shape = i;
      r.two_step = two_step_ns(3);
      r.on = best_of(shape, true, cap_ms, runs);
      // Past four times the shortcuts' time (and 20 ms more) the general path is not the faster.
      const auto off_ms = std::min<std::int64_t>(
          cap_ms, static_cast<std::int64_t>(r.on.answered ? 4 * r.on.ns / 1e6 + 20 : cap_ms));
      r.off = best_of(shape, false, off_ms, runs);
      r.off_capped = !r.off.answered && timed_out(r.off);
      // Over the cap with the shortcuts where the general path answers well within it is slower
      // too.
      const auto slower = [&] {
        if (!r.off.answered) return false;
        if (!r.on.answered) return timed_out(r.on) && 1.25 * r.off.ns < r.on.ns;
        return r.on.ns > 1.25 * r.off.ns && r.on.ns > r.off.ns + 1e6;
      };
      if (slower()) {
        // Timed again: a burst of load during one sitting does not make a route the slower.
        Run on = best_of(shape, true, cap_ms, runs);
        Run off = best_of(shape, false, cap_ms, runs);
        if (on.answered && on.ns < r.on.ns) r.on = std::move(on);
        if (off.answered && off.ns < r.off.ns) r.off = std::move(off);
      }
      r.slower = slower();
      r.differs = r.on.answered && r.off.answered && r.on.rows != r.off.rows;
      if (plain_ms > 0 && r.on.answered) {
        const Run plain = time_run(shape, false, plain_ms, false);
        r.plain_checked = plain.answered;
        r.differs_plain = plain.answered && plain.rows != r.on.rows;
      }
      r.ratio = (r.on.ns / static_cast<double>(s.visits[i])) /
                (r.two_step / static_cast<double>(s.two_step_visits));
      r.plain_ratio = r.on.ns / r.two_step;
      print(r);
      over += !r.on.answered && timed_out(r.on) ? 1 : 0;
      failed += !r.on.answered && !timed_out(r.on) ? 1 : 0;
      slower_count += r.slower ? 1 : 0;
      differs += r.differs ? 1 : 0;
      plain_checked += r.plain_checked ? 1 : 0;
      differs_plain += r.differs_plain ? 1 : 0;
      results.push_back(std::move(r));
    }
  }
  if (results.empty()) {
    state.SkipWithError("no shape holds LUMIVALE_SHAPES_ONLY");
    return;
  }
  const auto by_ratio = [](const Result& a, const Result& b) { return a.ratio < b.ratio; };
  const auto worst = std::max_element(results.begin(), results.end(), by_ratio);
  std::vector<Result> answered;
  for (const Result& r : results) {
    if (r.on.answered) answered.push_back(r);
  }
  const auto worst_answered = std::max_element(answered.begin(), answered.end(), by_ratio);
  std::vector<double> ratios;
  for (const Result& r : results) ratios.push_back(r.ratio);
  std::sort(ratios.begin(), ratios.end());
  std::fprintf(stderr,
               "summary (%s indexes): slowest shape #%zu, %s%.1f x its visits' cost of the plain "
               "two-step count (%s ms, plain count %s ms): %s\n",
               indexes ? "with" : "without", worst->shape, worst->on.answered ? "" : "at least ",
               worst->ratio, ms_text(worst->on.ns).c_str(), ms_text(worst->two_step).c_str(),
               s.shapes[worst->shape].text.c_str());
  if (worst_answered != answered.end() && worst_answered->shape != worst->shape) {
    std::fprintf(stderr, "  slowest answering within the cap: #%zu at %.1f x (%s ms): %s\n",
                 worst_answered->shape, worst_answered->ratio,
                 ms_text(worst_answered->on.ns).c_str(),
                 s.shapes[worst_answered->shape].text.c_str());
  }
  std::fprintf(stderr,
               "  median ratio %.1f; %zu of %zu within 20 x; %zu over the %lld ms cap, %zu failed, "
               "%zu with the shortcuts slower than without, %zu answering otherwise\n",
               ratios[ratios.size() / 2],
               static_cast<std::size_t>(
                   std::count_if(results.begin(), results.end(),
                                 [](const Result& r) { return r.on.answered && r.ratio <= 20; })),
               results.size(), over, static_cast<long long>(cap_ms), failed, slower_count, differs);
  if (plain_ms > 0) {
    std::fprintf(stderr,
                 "  against the unoptimised plan: %zu of %zu shapes answered within %lld ms, %zu "
                 "answering otherwise\n",
                 plain_checked, results.size(), static_cast<long long>(plain_ms), differs_plain);
  }
  for (const Result& r : results) {
    if (r.slower || r.differs_plain) print(r);
  }
  if (plain_ms > 0) state.counters["differs_plain"] = static_cast<double>(differs_plain);
  state.counters["worst_vs_two_step"] = worst->ratio;
  state.counters["median_vs_two_step"] = ratios[ratios.size() / 2];
  state.counters["worst_ms"] = worst->on.ns / 1e6;
  state.counters["worst_answered_vs_two_step"] =
      worst_answered != answered.end() ? worst_answered->ratio : 0;
  state.counters["over"] = static_cast<double>(over);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["slower_than_general"] = static_cast<double>(slower_count);
  state.counters["differs"] = static_cast<double>(differs);
}
BENCHMARK(BM_GeneratedShapes)
    ->ArgName("indexes")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cypher

// The graph's options taken off the command line before Google Benchmark reads the rest.
int main(int argc, char** argv) {
  auto& source = lumivale::cypher::graph_source();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      into = argv[++i];
    };
    if (arg == "--data") {
      value(source.data);
    } else if (arg == "--preset") {
      value(source.preset);
    } else if (arg == "--gen-script") {
      value(source.gen_script);
    } else if (arg == "--toy") {
      source.toy = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
