#include "bench/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace lumivale::bench {
namespace {

BenchQueryResult ok_result() {
  BenchQueryResult r;
  r.query_name = "single_vertex_read";
  r.status = "ok";
  r.iterations = 812;
  r.errors = 0;
  r.duration_sec = 10.002;
  r.throughput_qps = 81.18;
  r.concurrency = 4;
  r.latency_ms = LatencyStats{0.215, 0.49, 0.431, 0.902, 1.37, 6.5};
  return r;
}

BenchQueryResult error_result() {
  BenchQueryResult r;
  r.query_name = "gds_pagerank";
  r.status = "error";
  r.errors = 37;
  r.concurrency = 4;
  return r;
}

BenchReport example() {
  BenchReport report;
  report.benchmark = "social";
  report.variant = "small";
  report.vertex_count = 10000;
  report.duration_per_query = 10.0;
  report.warmup_iterations = 50;
  report.concurrency = 4;
  report.results = {ok_result(), error_result()};
  return report;
}

TEST(BenchReport, DocumentLayout) {
  EXPECT_EQ(render_bench_report(example()), R"({
  "benchmark": "social",
  "variant": "small",
  "vertex_count": 10000,
  "duration_per_query": 10.0,
  "warmup_iterations": 50,
  "concurrency": 4,
  "results": [
    {
      "query_name": "single_vertex_read",
      "status": "ok",
      "iterations": 812,
      "errors": 0,
      "duration_sec": 10.002,
      "throughput_qps": 81.18,
      "concurrency": 4,
      "latency_ms": {
        "min": 0.215,
        "avg": 0.49,
        "p50": 0.431,
        "p95": 0.902,
        "p99": 1.37,
        "max": 6.5
      }
    },
    {
      "query_name": "gds_pagerank",
      "status": "error",
      "errors": 37,
      "concurrency": 4
    }
  ]
})");
  BenchReport empty = example();
  empty.results.clear();
  const std::string text = render_bench_report(empty);
  EXPECT_NE(text.find("\n  \"results\": []\n}"), std::string::npos) << text;
}

TEST(BenchReport, ResourcesNestOneLevelPerObject) {
  ResourceStats r;
  r.samples = 10;
  r.duration_sec = 9;
  r.cpu_pct = {41.2, 12, 63.5, 40.8, 61.9};
  r.rss_mb = {512.3, 514, 515.8, 515.8};
  r.vsize_mb.max = 900.1;
  r.threads = {24, 26};
  BenchReport report = example();
  report.results = {error_result()};
  report.results[0].resources = r;
  report.resources = r;
  EXPECT_EQ(render_bench_report(report), R"({
  "benchmark": "social",
  "variant": "small",
  "vertex_count": 10000,
  "duration_per_query": 10.0,
  "warmup_iterations": 50,
  "concurrency": 4,
  "results": [
    {
      "query_name": "gds_pagerank",
      "status": "error",
      "errors": 37,
      "concurrency": 4,
      "resources": {
        "samples": 10,
        "duration_sec": 9.0,
        "cpu_pct": {
          "avg": 41.2,
          "min": 12.0,
          "max": 63.5,
          "p50": 40.8,
          "p95": 61.9
        },
        "rss_mb": {
          "min": 512.3,
          "avg": 514.0,
          "max": 515.8,
          "final": 515.8
        },
        "vsize_mb": {
          "max": 900.1
        },
        "threads": {
          "min": 24,
          "max": 26
        }
      }
    }
  ],
  "resources": {
    "samples": 10,
    "duration_sec": 9.0,
    "cpu_pct": {
      "avg": 41.2,
      "min": 12.0,
      "max": 63.5,
      "p50": 40.8,
      "p95": 61.9
    },
    "rss_mb": {
      "min": 512.3,
      "avg": 514.0,
      "max": 515.8,
      "final": 515.8
    },
    "vsize_mb": {
      "max": 900.1
    },
    "threads": {
      "min": 24,
      "max": 26
    }
  }
})");
}

TEST(BenchReport, FloatsAndStrings) {
  const std::pair<double, const char*> floats[] = {
      {10.0, "10.0"},      {0.25, "0.25"},       {0.00012, "0.00012"},
      {0.00001, "0.00001"}, {1e16, "1e+16"},     {2.5e-7, "2.5e-7"},
      {0.0, "0.0"},        {-1.5, "-1.5"},       {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"}, {1.2345e20, "1.2345e+20"}, {81.18, "81.18"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(json_float(value), text) << text;
  std::string s;
  // The last character is U+0000.
  append_json_string(s, std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f \xc3\xa9", 17));
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9\\u0000\"");
}

TEST(BenchReport, WrittenToTheFileExactlyOrAnError) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_report_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "out.json").string();
  {
    std::ofstream old(path);
    old << std::string(10000, 'x');
  }
  EXPECT_EQ(write_bench_report(example(), path), std::nullopt);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), render_bench_report(example()));
  const std::optional<std::string> error =
      write_bench_report(example(), (dir / "missing" / "out.json").string());
  EXPECT_EQ(error, "No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumivale::bench
