// Costs of the reader lock and the clock that every read and commit pays.
#include <benchmark/benchmark.h>

#include "core/sync/striped_lock.h"
#include "core/tx/hybrid_clock.h"

namespace {

using lumivale::core::HybridClock;
using lumivale::core::StripedLock;

// One read call's lock cost: enter a stripe, leave it.
void BM_StripedLockReadUncontended(benchmark::State& state) {
  StripedLock lock;
  for (auto _ : state) {
    auto guard = lock.read(5);
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_StripedLockReadUncontended);

// A call made from inside another call of the same reader (a callback).
void BM_StripedLockNestedRead(benchmark::State& state) {
  StripedLock lock;
  auto outer = lock.read(5);
  for (auto _ : state) {
    auto guard = lock.read(5);
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_StripedLockNestedRead);

// Readers on their own stripes, one per benchmark thread.
void BM_StripedLockReadPerThreadStripe(benchmark::State& state) {
  static StripedLock lock;
  const auto stripe = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    auto guard = lock.read(stripe);
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_StripedLockReadPerThreadStripe)->Threads(1)->Threads(4)->Threads(8);

// A writer section with no reader inside: one pass over the 64 stripes.
void BM_StripedLockWriteUncontended(benchmark::State& state) {
  StripedLock lock;
  for (auto _ : state) {
    auto guard = lock.write();
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_StripedLockWriteUncontended);

void BM_HybridClockTick(benchmark::State& state) {
  static HybridClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(clock.tick());
}
BENCHMARK(BM_HybridClockTick)->Threads(1)->Threads(4);

}  // namespace
