// Conformance runner: reading and parsing every scenario file (the fixed cost of each run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "tests/tck/gherkin.h"
#include "tests/tck/result_table.h"
#include "tests/tck/side_effects.h"
#include "tests/tck/tck_values.h"

namespace {

std::filesystem::path features_dir() {
  // Run from the project root (../shared/tck) or from a worktree one folder deeper.
  for (const char* dir : {"../shared/tck/features", "../../shared/tck/features"})
    if (std::filesystem::is_directory(dir)) return dir;
  return "../shared/tck/features";
}

void BM_LoadAllFeatures(benchmark::State& state) {
  const std::filesystem::path dir = features_dir();
  std::size_t scenarios = 0;
  for (auto _ : state) {
    const auto features = lumivale::tck::load_features(dir);
    scenarios = 0;
    for (const auto& f : features) scenarios += f.scenarios.size();
    benchmark::DoNotOptimize(scenarios);
  }
  state.counters["scenarios"] = static_cast<double>(scenarios);
}
BENCHMARK(BM_LoadAllFeatures)->Unit(benchmark::kMillisecond);

// The runner's own share of one scenario: parse a 10-row expected table, compare it with the
// actual rows, and diff two snapshots of a 10-node graph (the engine's share comes on top).
void BM_ScenarioChecks(benchmark::State& state) {
  using namespace lumivale::tck;
  std::vector<std::string> cells;
  TckTable actual{{"n", "name"}, {}};
  StoreSnapshot before;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "'n" + std::to_string(i) + "'";
    cells.push_back("(:A {name: " + name + ", num: " + std::to_string(i) + "})");
    cells.push_back(name);
    TckMap props = make_tck_map({{"name", "n" + std::to_string(i)}, {"num", i}});
    actual.rows.push_back({make_tck_node({"A"}, props), "n" + std::to_string(i)});
    before.nodes[i] = {{"A"}, props};
  }
  std::reverse(actual.rows.begin(), actual.rows.end());
  const StoreSnapshot after = before;
  for (auto _ : state) {
    TckTable expected{{"n", "name"}, {}};
    for (std::size_t i = 0; i < cells.size(); i += 2)
      expected.rows.push_back({parse_tck_value(cells[i]), parse_tck_value(cells[i + 1])});
    auto diff = compare_tables(expected, actual, RowOrder::kAny, ListOrder::kStrict);
    auto effects = diff_snapshots(before, after);
    benchmark::DoNotOptimize(diff);
    benchmark::DoNotOptimize(effects);
  }
}
BENCHMARK(BM_ScenarioChecks)->Unit(benchmark::kMicrosecond);

}  // namespace
