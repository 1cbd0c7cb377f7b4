// Hot paths of compact property buffers: one lookup in a typical small buffer, batched reads.
#include <benchmark/benchmark.h>

#include "core/graph/compact_props.h"

namespace lumivale::core {
namespace {

// Eight entries of mixed kinds, as a typical node carries.
CompactProps eight_entries() {
  CompactProps p;
  p.insert(1, 42);
  p.insert(2, "Ann");
  p.insert(3, 1.5);
  p.insert(4, true);
  p.insert(5, 70000);
  p.insert(6, "a somewhat longer text value");
  p.insert(7, 0.1);
  p.insert(8, -3);
  return p;
}

void BM_GetIntMiddle(benchmark::State& state) {
  const CompactProps p = eight_entries();
  for (auto _ : state) benchmark::DoNotOptimize(p.get(5));
}
BENCHMARK(BM_GetIntMiddle);

void BM_GetIntLast(benchmark::State& state) {
  const CompactProps p = eight_entries();
  for (auto _ : state) benchmark::DoNotOptimize(p.get(8));
}
BENCHMARK(BM_GetIntLast);

void BM_GetAbsent(benchmark::State& state) {
  const CompactProps p = eight_entries();
  for (auto _ : state) benchmark::DoNotOptimize(p.get(99));
}
BENCHMARK(BM_GetAbsent);

void BM_GetStr(benchmark::State& state) {
  const CompactProps p = eight_entries();
  for (auto _ : state) benchmark::DoNotOptimize(p.get_str(6));
}
BENCHMARK(BM_GetStr);

void BM_GetInts(benchmark::State& state) {
  const CompactProps p = eight_entries();
  const std::uint32_t keys[] = {5, 1};
  std::int64_t ints[2];
  std::uint8_t present[2];
  for (auto _ : state) {
    p.get_ints(keys, ints, present);
    benchmark::DoNotOptimize(ints);
  }
}
BENCHMARK(BM_GetInts);

void BM_InsertReplace(benchmark::State& state) {
  CompactProps p = eight_entries();
  std::int64_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p.insert(3, ++v));
}
BENCHMARK(BM_InsertReplace);

}  // namespace
}  // namespace lumivale::core
