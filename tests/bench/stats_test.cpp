#include "bench/stats.h"

#include <gtest/gtest.h>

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
