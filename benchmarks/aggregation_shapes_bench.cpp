// Aggregations over 200 generated chain shapes (one to four :Friend steps in mixed directions,
// filters on random nodes and relationships, random aggregates and groupings, OPTIONAL parts), each
// set against the relationships a level-by-level walk of its chain visits: the slowest shape's time
// per visit, and that against the plain two-step count's time per visit on the same graph, timed
// (best of three) just before the shape. The
// graph is generated (LUMIVALE_SHAPES_NODES users, 2,000 by default, five relationships each, one
// end drawn with the skew LUMIVALE_SHAPES_SKEW_PERCENT / 100, 1.5 by default); each shape has a
// time-out of LUMIVALE_SHAPES_TIMEOUT_MS (10 s by default), and a shape that fails is reported;
// LUMIVALE_SHAPES_ONLY keeps the shapes whose text holds it; LUMIVALE_SHAPES_LISTED shapes are
// listed, the costliest first (10 by default); each shape's time is the best of
// LUMIVALE_SHAPES_RUNS runs (5 by default: single runs on a shared machine vary by up to two
// times). The argument: the aggregation routes on (1) or off (0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cypher/operators/folded_chain.h"
#include "platform/clock.h"
#include "tests/cypher/aggregation_shapes.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher {
namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10))
                                    : fallback;
}

struct Setup {
  core::GraphStore graph;
  testing::ShapeGraph edges;
  std::vector<testing::AggregationShape> shapes;
  std::vector<std::uint64_t> visits;
  testing::AggregationShape two_step = testing::plain_two_step_count();
  std::uint64_t two_step_visits = 0;
  Setup() {
    // The work from which the chain folds go to the pool (LUMIVALE_SHAPES_PARALLEL_WORK).
    if (const char* w = std::getenv("LUMIVALE_SHAPES_PARALLEL_WORK")) {
      operators::folded_chain_parallel_work() = std::strtoull(w, nullptr, 10);
    }
    const std::size_t nodes = env_size("LUMIVALE_SHAPES_NODES", 2000);
    const double skew = static_cast<double>(env_size("LUMIVALE_SHAPES_SKEW_PERCENT", 150)) / 100;
    edges = testing::make_shape_graph(graph, nodes, nodes * 5, 11, skew);
    shapes = testing::generate_shapes(testing::kShapeSeed, 200, testing::shape_graph_vocabulary(nodes));
    for (const auto& s : shapes) visits.push_back(testing::shape_visits(s, edges));
    two_step_visits = testing::shape_visits(two_step, edges);
  }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

// The time of one run in nanoseconds, and whether it answered.
std::pair<double, bool> time_run(const core::GraphAccess& graph, const std::string& text,
                                 bool shortcuts, std::int64_t timeout_ms) {
  testing::RunOptions options;
  options.shortcuts = shortcuts;
  options.timeout_ms = timeout_ms;
  const std::int64_t begin = platform::monotonic_ns();
  const std::string out = testing::run_statement(graph, text, options);
  const std::int64_t end = platform::monotonic_ns();
  return {static_cast<double>(end - begin), out.rfind("error:", 0) != 0};
}

double two_step_ns_per_visit(bool shortcuts, int runs = 5) {
  const Setup& s = setup();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    best = std::min(best, time_run(s.graph, s.two_step.text, shortcuts, 600000).first);
  }
  return best / static_cast<double>(s.two_step_visits);
}

void BM_PlainTwoStepCount(benchmark::State& state) {
  const Setup& s = setup();
  const bool shortcuts = state.range(0) != 0;
  for (auto _ : state) {
    if (!time_run(s.graph, s.two_step.text, shortcuts, 600000).second) {
      state.SkipWithError("failed");
    }
  }
  state.counters["visits"] = static_cast<double>(s.two_step_visits);
}
BENCHMARK(BM_PlainTwoStepCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GeneratedShapes(benchmark::State& state) {
  const Setup& s = setup();
  const bool shortcuts = state.range(0) != 0;
  const auto timeout_ms = static_cast<std::int64_t>(env_size("LUMIVALE_SHAPES_TIMEOUT_MS", 10000));
  const std::size_t runs = std::max<std::size_t>(env_size("LUMIVALE_SHAPES_RUNS", 5), 1);
  const double base = two_step_ns_per_visit(shortcuts);
  struct Result {
    std::size_t shape;
    double ns;
    bool answered;
    double per_visit;
    double vs_two_step;  // against the two-step count timed just before it
  };
  std::vector<Result> results;
  // Shape i timed, set against the two-step count timed just before it: the machine's speed
  // drifts over the run (by up to two times here).
  const auto timed = [&](std::size_t i) {
    const double near = two_step_ns_per_visit(shortcuts, 3);
    // The best of the runs (each one parses and plans the statement too): the first pays for cold
    // memory.
    auto [first, ok] = time_run(s.graph, s.shapes[i].text, shortcuts, timeout_ms);
    double ns = first;
    for (std::size_t run = 1; ok && first < 2e9 && run < runs; ++run)
      ns = std::min(ns, time_run(s.graph, s.shapes[i].text, shortcuts, timeout_ms).first);
    const double per_visit = ns / static_cast<double>(s.visits[i]);
    return Result{i, ns, ok, per_visit, per_visit / near};
  };
  for (auto _ : state) {
    results.clear();
    const char* only = std::getenv("LUMIVALE_SHAPES_ONLY");
    for (std::size_t i = 0; i < s.shapes.size(); ++i) {
      if (only != nullptr && s.shapes[i].text.find(only) == std::string::npos) continue;
      results.push_back(timed(i));
    }
    // The costliest timed again at the end, each keeping its better sitting: a burst of load
    // during one shape's runs does not make it the costliest.
    std::vector<std::size_t> order(results.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return results[a].vs_two_step > results[b].vs_two_step;
    });
    const std::size_t again = env_size("LUMIVALE_SHAPES_AGAIN", 10);
    for (std::size_t r = 0; r < std::min(again, order.size()); ++r) {
      Result& kept = results[order[r]];
      if (!kept.answered) continue;
      const Result other = timed(kept.shape);
      if (other.answered && other.vs_two_step < kept.vs_two_step) kept = other;
    }
  }
  std::vector<Result> by_cost = results;
  std::sort(by_cost.begin(), by_cost.end(),
            [](const Result& a, const Result& b) { return a.vs_two_step > b.vs_two_step; });
  if (by_cost.empty()) {
    state.SkipWithError("no shape holds LUMIVALE_SHAPES_ONLY");
    return;
  }
  const Result& worst = by_cost.front();
  std::size_t failed = 0;
  for (const Result& r : results) failed += r.answered ? 0 : 1;
  std::vector<double> times;
  for (const Result& r : results) times.push_back(r.ns);
  std::sort(times.begin(), times.end());
  const double slowest_time = times.back();
  state.counters["worst_ms"] = worst.ns / 1e6;
  state.counters["worst_visits"] = static_cast<double>(s.visits[worst.shape]);
  state.counters["worst_ns_per_visit"] = worst.per_visit;
  state.counters["two_step_ns_per_visit"] = base;
  state.counters["worst_vs_two_step"] = worst.vs_two_step;
  state.counters["median_vs_two_step"] = by_cost[by_cost.size() / 2].vs_two_step;
  state.counters["slowest_ms"] = slowest_time / 1e6;
  state.counters["median_ms"] = times[times.size() / 2] / 1e6;
  state.counters["failed"] = static_cast<double>(failed);
  std::fprintf(stderr,
               "the costliest shapes per visit (routes %s), against the two-step count's per "
               "visit timed just before each (%.2f ns at the start):\n",
               shortcuts ? "on" : "off", base);
  const std::size_t listed = env_size("LUMIVALE_SHAPES_LISTED", 10);
  for (std::size_t i = 0; i < std::min<std::size_t>(listed, by_cost.size()); ++i) {
    const Result& r = by_cost[i];
    std::fprintf(stderr, "  %8.1f x  %10.2f ms  %10llu visits%s  %s\n", r.vs_two_step,
                 r.ns / 1e6, static_cast<unsigned long long>(s.visits[r.shape]),
                 r.answered ? "" : "  FAILED", s.shapes[r.shape].text.c_str());
  }
}
BENCHMARK(BM_GeneratedShapes)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cypher
