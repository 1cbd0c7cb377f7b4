// The run's results and their JSON document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/stats.h"

namespace lumivale::bench {

// The server process's use of the machine over a window of samples.
struct ResourceStats {
  std::uint64_t samples = 0;
  double duration_sec = 0;
  struct {
    double avg = 0, min = 0, max = 0, p50 = 0, p95 = 0;
  } cpu_pct;
  struct {
    double min = 0, avg = 0, max = 0, final = 0;
  } rss_mb;
  struct {
    double max = 0;
  } vsize_mb;
  struct {
    std::uint64_t min = 0, max = 0;
  } threads;
};

// Members in document order; an absent optional member is left out of the document.
struct BenchQueryResult {
  std::string query_name;
  std::string status;  // "ok" or "error"
  std::optional<std::uint64_t> iterations;
  std::optional<std::uint64_t> errors;
  std::optional<double> duration_sec;
  std::optional<double> throughput_qps;
  std::optional<std::uint32_t> concurrency;
  std::optional<LatencyStats> latency_ms;
  std::optional<ResourceStats> resources;
};

struct BenchReport {
  std::string benchmark;
  std::string variant;
  std::int64_t vertex_count = 0;
  double duration_per_query = 0;
  std::uint32_t warmup_iterations = 0;
  std::uint32_t concurrency = 0;
  std::vector<BenchQueryResult> results;
  std::optional<ResourceStats> resources;
};

// The indented document: two spaces per level, no line feed after the closing brace.
std::string render_bench_report(const BenchReport& report);

// A float as the document writes it: shortest digits, fixed-point for decimal exponents -5 to 15
// with at least one fraction digit, else 1e+16 / 2.5e-7; null when not finite.
std::string json_float(double value);
// A JSON string: '"', '\' and the control characters escaped.
void append_json_string(std::string& out, std::string_view text);

// Into `output` (created or truncated, exactly the text; then "  Results written to PATH" on
// standard error) or onto standard output with one line feed. The error text on failure.
std::optional<std::string> write_bench_report(const BenchReport& report,
                                              const std::optional<std::string>& output);

}  // namespace lumivale::bench
