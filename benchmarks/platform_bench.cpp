#include <benchmark/benchmark.h>

#include <array>

#include "platform/clock.h"
#include "platform/random.h"

namespace {

void BM_OsRandomBytes(benchmark::State& state) {
  std::array<std::byte, 16> buf{};
  for (auto _ : state) {
    lumivale::platform::os_random_bytes(buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_OsRandomBytes);

void BM_WallClockMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lumivale::platform::wall_clock_ms());
}
BENCHMARK(BM_WallClockMs);

}  // namespace
