// Conformance runner: reading and parsing every scenario file (the fixed cost of each run).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "tests/tck/gherkin.h"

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

}  // namespace
