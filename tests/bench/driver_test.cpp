#include "bench/driver.h"

#include <gtest/gtest.h>

namespace lumivale::bench {
namespace {

BenchQueryResult ok(std::string name, double qps, double avg, double p99) {
  BenchQueryResult r;
  r.query_name = std::move(name);
  r.status = "ok";
  r.iterations = 10;
  r.errors = 0;
  r.throughput_qps = qps;
  r.concurrency = 1;
  r.latency_ms = LatencyStats{0, avg, 0, 0, p99, 0};
  return r;
}

BenchQueryResult failed(std::string name) {
  BenchQueryResult r;
  r.query_name = std::move(name);
  r.status = "error";
  r.errors = 3;
  r.concurrency = 1;
  return r;
}

TEST(BenchSummary, NarrowTableWithoutResources) {
  const std::vector<BenchQueryResult> results = {
      ok("single_vertex_read", 8123.456, 0.49, 1.37), failed("gds_pagerank"),
      ok("neighbours_2_with_data_and_filter_and_more", 5, 10.25, 20)};
  EXPECT_EQ(summary_text(results, std::nullopt),
            "\n-- Summary ---------------------------------------------\n"
            "  Query                                    QPS  Avg(ms)  P99(ms)   Status\n"
            "  ---------------------------------------------------------------------------\n"
            "  single_vertex_read                    8123.5      0.5      1.4       ok\n"
            "  gds_pagerank                                                      ERROR\n"
            "  neighbours_2_with_data_and_filter_and_more      5.0     10.2     20.0       ok\n");
}

TEST(BenchSummary, WideTableOnceAnyResultHasResources) {
  ResourceStats r;
  r.samples = 4;
  r.duration_sec = 3;
  r.cpu_pct = {41.25, 12, 63.5, 40.8, 61.9};
  r.rss_mb = {512.3, 514, 515.8, 515.75};
  r.threads = {24, 26};
  std::vector<BenchQueryResult> results = {ok("a", 100, 1, 2), ok("b", 50, 2, 4), failed("c")};
  results[0].resources = r;
  EXPECT_EQ(summary_text(results, r),
            "\n-- Summary ---------------------------------------------\n"
            "  Query                                    QPS  Avg(ms)  P99(ms)    CPU%  RSS MB   Status\n"
            "  -------------------------------------------------------------------------------------------\n"
            "  a                                      100.0      1.0      2.0    41.2   514.0       ok\n"
            "  b                                       50.0      2.0      4.0      --      --       ok\n"
            "  c                                                                                 ERROR\n"
            "\n  Overall server resources (4 samples, 3s):\n"
            "    CPU%: avg=41.25, p50=40.8, p95=61.9, max=63.5\n"
            "    RSS:  avg=514 MB, max=515.8 MB, final=515.75 MB\n"
            "    Threads: 24-26\n");
}

TEST(BenchSummary, NumberForms) {
  EXPECT_EQ(shortest(10.0), "10");
  EXPECT_EQ(shortest(2.5), "2.5");
  EXPECT_EQ(shortest(0.063), "0.063");
  EXPECT_EQ(fixed(81.18, 1), "81.2");
  EXPECT_EQ(fixed(0.0, 1), "0.0");
}

}  // namespace
}  // namespace lumivale::bench
