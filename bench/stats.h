// Latency statistics of one query's timed phase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivale::bench {

// Milliseconds, each rounded to three decimals.
struct LatencyStats {
  double min = 0;
  double avg = 0;
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  double max = 0;
};

struct TimingFigures {
  std::uint64_t iterations = 0;
  double duration_sec = 0;    // rounded to three decimals
  double throughput_qps = 0;  // from the unrounded elapsed time, rounded to two decimals
  LatencyStats latency_ms;
};

// x rounded to `decimals` places, halves away from zero.
double round_decimals(double x, int decimals);

// Linear interpolation at rank p × (n − 1) / 100 over `sorted` (ascending, not empty).
double percentile(std::span<const double> sorted, double p);

// Sorts `samples` in place. None for no sample: a query without a success has no figures.
std::optional<TimingFigures> compute_latency_stats(std::vector<double>& samples,
                                                   double elapsed_sec);

}  // namespace lumivale::bench
