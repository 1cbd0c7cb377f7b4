// Hot paths of compact property buffers: one lookup in a typical small buffer, batched reads,
// and reading past, writing and comparing a large list.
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

// A node with a 128-dimension embedding between two small entries: the list holds 32-bit floats
// widened to 64 bits, so every element is stored as a single.
PropertyValue embedding() {
  PropertyValue::List list;
  for (int i = 0; i < 128; ++i)
    list.emplace_back(static_cast<double>(0.01f * static_cast<float>(i)));
  return PropertyValue(std::move(list));
}

CompactProps with_embedding() {
  CompactProps p;
  p.insert(1, 42);
  p.insert(2, embedding());
  p.insert(3, "Ann");
  return p;
}

// Reading past the list: every lookup of a later key and every key walk does it.
void BM_GetPastList(benchmark::State& state) {
  const CompactProps p = with_embedding();
  for (auto _ : state) benchmark::DoNotOptimize(p.get_str(3));
}
BENCHMARK(BM_GetPastList);

void BM_KeysPastList(benchmark::State& state) {
  const CompactProps p = with_embedding();
  for (auto _ : state) benchmark::DoNotOptimize(p.keys());
}
BENCHMARK(BM_KeysPastList);

void BM_GetList(benchmark::State& state) {
  const CompactProps p = with_embedding();
  for (auto _ : state) benchmark::DoNotOptimize(p.get(2));
}
BENCHMARK(BM_GetList);

// Writing the list over itself, as a repeated SET does.
void BM_SetList(benchmark::State& state) {
  CompactProps p = with_embedding();
  const PropertyValue v = embedding();
  for (auto _ : state) benchmark::DoNotOptimize(p.set(2, v));
}
BENCHMARK(BM_SetList);

// What a transaction compares after a write: the list added to a bare node, and written again
// unchanged.
void BM_ChangesListAdded(benchmark::State& state) {
  const CompactProps before;
  const CompactProps after = with_embedding();
  for (auto _ : state) benchmark::DoNotOptimize(CompactProps::changes(before, after));
}
BENCHMARK(BM_ChangesListAdded);

void BM_ChangesListUnchanged(benchmark::State& state) {
  const CompactProps before = with_embedding();
  const CompactProps after = with_embedding();
  for (auto _ : state) benchmark::DoNotOptimize(CompactProps::changes(before, after));
}
BENCHMARK(BM_ChangesListUnchanged);

void BM_ValidateList(benchmark::State& state) {
  const CompactProps p = with_embedding();
  for (auto _ : state) p.validate();
}
BENCHMARK(BM_ValidateList);

}  // namespace
}  // namespace lumivale::core
