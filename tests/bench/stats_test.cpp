#include "bench/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace lumivale::bench {
namespace {

TEST(BenchStats, LatencyFigures) {
  struct Case {
    std::vector<double> samples;
    double elapsed;
    LatencyStats want;
    double qps;
    double duration;
  };
  const Case cases[] = {
      {{4, 1, 3, 2}, 1.0, {1, 2.5, 2.5, 3.85, 3.97, 4}, 4, 1},
      {{7.25}, 1.0, {7.25, 7.25, 7.25, 7.25, 7.25, 7.25}, 1, 1},
      {{10, 20}, 2.0, {10, 15, 15, 19.5, 19.9, 20}, 1, 2},
      // 62.5 thousandths round away from zero.
      {{0.0625}, 1.0, {0.063, 0.063, 0.063, 0.063, 0.063, 0.063}, 1, 1},
      {{5, 5, 1}, 1.0, {1, 3.667, 5, 5, 5, 5}, 3, 1},
      // The throughput uses the unrounded elapsed time.
      {{1, 1, 1}, 0.0016, {1, 1, 1, 1, 1, 1}, 1875, 0.002},
  };
  for (const Case& c : cases) {
    std::vector<double> samples = c.samples;
    const std::optional<TimingFigures> f = compute_latency_stats(samples, c.elapsed);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->iterations, c.samples.size());
    const LatencyStats& l = f->latency_ms;
    EXPECT_EQ(l.min, c.want.min);
    EXPECT_EQ(l.avg, c.want.avg);
    EXPECT_EQ(l.p50, c.want.p50);
    EXPECT_EQ(l.p95, c.want.p95);
    EXPECT_EQ(l.p99, c.want.p99);
    EXPECT_EQ(l.max, c.want.max);
    EXPECT_EQ(f->throughput_qps, c.qps);
    EXPECT_EQ(f->duration_sec, c.duration);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
  }
  std::vector<double> thousand(1000, 2.0);
  const auto f = compute_latency_stats(thousand, 10.0);
  EXPECT_EQ(f->throughput_qps, 100);
  EXPECT_EQ(f->duration_sec, 10);
  std::vector<double> none;
  EXPECT_EQ(compute_latency_stats(none, 1.0), std::nullopt);
}

TEST(BenchStats, LargeRunsSortLikeAComparisonSort) {
  // Large lists take a radix sort over the doubles' bits: zeros, duplicates, tiny and huge values
  // and values that differ only in their lowest bits must come out in numeric order.
  std::mt19937_64 rng(11);
  std::lognormal_distribution<double> latency(0.0, 2.0);
  std::vector<double> samples;
  for (int i = 0; i < 20000; ++i) samples.push_back(latency(rng));
  for (const double v : {0.0, 0.0, 1e-300, 1e300, 1.0, std::nextafter(1.0, 2.0), 1.0, 5e-324}) {
    samples.push_back(v);
  }
  std::vector<double> expected = samples;
  std::sort(expected.begin(), expected.end());
  const auto f = compute_latency_stats(samples, 1.0);
  ASSERT_TRUE(f);
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(f->latency_ms.min, 0.0);
  EXPECT_EQ(f->latency_ms.max, round_decimals(1e300, 3));
  EXPECT_EQ(f->latency_ms.p50, round_decimals(percentile(expected, 50), 3));
}

TEST(BenchStats, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(round_decimals(2.5, 0), 3);
  EXPECT_EQ(round_decimals(-2.5, 0), -3);
  EXPECT_EQ(round_decimals(1.005, 2), 1.0);  // 1.005 is stored just below the half
  EXPECT_EQ(round_decimals(81.175, 1), 81.2);
  const std::vector<double> one = {3};
  EXPECT_EQ(percentile(one, 99), 3);
}

}  // namespace
}  // namespace lumivale::bench
