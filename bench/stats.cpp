#include "bench/stats.h"

#include <algorithm>
#include <cmath>

namespace lumivale::bench {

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
  std::sort(samples.begin(), samples.end());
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
