// The Bolt request path's timing trace: with LUMIVALE_PERF_TRACE set to "1" or "true" (any ASCII
// case), requests write "[perf] ..." lines to standard error, in whole nanoseconds. The switch is
// read once per process; with it off a request tests one flag and reads no clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::server::bolt {

// Whether a value of LUMIVALE_PERF_TRACE switches the trace on.
bool perf_trace_value_enabled(std::optional<std::string_view> value);

// The switch; the first call reads the environment, later calls return the stored answer.
bool perf_trace_enabled();

struct PerfStage {
  std::string_view name;  // a fixed text
  std::chrono::nanoseconds duration{0};
};

// The stages of one request, in the order recorded, with the end of the previous stage.
class PerfStages {
 public:
  using Clock = std::chrono::steady_clock;

  // A list with room for `reserve` stages whose first stage is measured from `start`.
  PerfStages(std::size_t reserve, Clock::time_point start);

  // Records `name` as the time since the previous stage ended (zero when the clock went back).
  void stage(std::string_view name);
  // Records a stage with a duration measured elsewhere (running totals); the mark stays.
  void add(std::string_view name, std::chrono::nanoseconds duration);

  Clock::time_point start() const { return start_; }
  const std::vector<PerfStage>& stages() const { return stages_; }
  // "name=Nns name=Nns ...".
  std::string render() const;

 private:
  Clock::time_point start_;
  Clock::time_point last_;
  std::vector<PerfStage> stages_;
};

// Records a stage when tracing (stages present); no clock read otherwise.
inline void perf_stage(std::optional<PerfStages>& stages, std::string_view name) {
  if (stages) stages->stage(name);
}

// Whole nanoseconds of a non-negative duration, 0 for a negative one.
std::int64_t whole_ns(std::chrono::nanoseconds d);

// Writes `line` and a line feed to standard error in one call.
void write_perf_line(std::string_view line);

}  // namespace lumivale::server::bolt
