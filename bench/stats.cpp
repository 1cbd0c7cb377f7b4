#include "bench/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumivale::bench {
namespace {

// Non-negative doubles order as their bit patterns do, so a radix sort over the eight bytes
// (skipping the bytes every key shares) sorts a run's millions of latencies in a fraction of a
// comparison sort's time; its count tables stay in the first-level cache.
void sort_latencies(std::vector<double>& values) {
  const bool all_non_negative = std::all_of(values.begin(), values.end(), [](double v) {
    return v >= 0 && !std::signbit(v);
  });
  if (values.size() < 4096 || !all_non_negative) {
    std::sort(values.begin(), values.end());
    return;
  }
  const std::size_t n = values.size();
  std::vector<std::uint64_t> keys(n);
  std::vector<std::uint64_t> scratch(n);
  std::memcpy(keys.data(), values.data(), n * sizeof(double));
  std::size_t counts[8][256] = {};
  for (const std::uint64_t k : keys) {
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  for (int d = 0; d < 8; ++d) {
    std::size_t* c = counts[d];
    if (c[(keys[0] >> (8 * d)) & 0xFF] == n) continue;
    std::size_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      const std::size_t here = c[b];
      c[b] = sum;
      sum += here;
    }
    for (const std::uint64_t k : keys) scratch[c[(k >> (8 * d)) & 0xFF]++] = k;
    keys.swap(scratch);
  }
  std::memcpy(values.data(), keys.data(), n * sizeof(double));
}

}  // namespace

double round_decimals(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

double percentile(std::span<const double> sorted, double p) {
  const double rank = (p * static_cast<double>(sorted.size() - 1)) / 100.0;
  const auto lo = static_cast<std::size_t>(rank);
  if (lo + 1 < sorted.size()) {
    return (sorted[lo + 1] - sorted[lo]) * (rank - static_cast<double>(lo)) + sorted[lo];
  }
  return sorted[lo];
}

std::optional<TimingFigures> compute_latency_stats(std::vector<double>& samples,
                                                   double elapsed_sec) {
  if (samples.empty()) return std::nullopt;
  sort_latencies(samples);
  // Ascending order keeps the small values' digits in the sum.
  double sum = 0;
  for (const double s : samples) sum += s;
  const double n = static_cast<double>(samples.size());
  TimingFigures f;
  f.iterations = samples.size();
  f.latency_ms.min = round_decimals(samples.front(), 3);
  f.latency_ms.avg = round_decimals(sum / n, 3);
  f.latency_ms.p50 = round_decimals(percentile(samples, 50), 3);
  f.latency_ms.p95 = round_decimals(percentile(samples, 95), 3);
  f.latency_ms.p99 = round_decimals(percentile(samples, 99), 3);
  f.latency_ms.max = round_decimals(samples.back(), 3);
  f.throughput_qps = round_decimals(n / elapsed_sec, 2);
  f.duration_sec = round_decimals(elapsed_sec, 3);
  return f;
}

}  // namespace lumivale::bench
