#include "server/bolt/perf_trace.h"

#include <cstdio>

#include "platform/process.h"

namespace lumivale::server::bolt {

bool perf_trace_value_enabled(std::optional<std::string_view> value) {
  if (!value) return false;
  if (*value == "1") return true;
  if (value->size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

bool perf_trace_enabled() {
  // A function-local static: initialised once, safely, by whichever connection asks first.
  static const bool enabled = [] {
    std::optional<std::string> v = platform::environment_variable("LUMIVALE_PERF_TRACE");
    return v ? perf_trace_value_enabled(std::string_view(*v)) : false;
  }();
  return enabled;
}

PerfStages::PerfStages(std::size_t reserve, Clock::time_point start) : start_(start), last_(start) {
  stages_.reserve(reserve);
}

void PerfStages::stage(std::string_view name) {
  Clock::time_point now = Clock::now();
  auto d = now >= last_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_)
                        : std::chrono::nanoseconds{0};
  stages_.push_back({name, d});
  last_ = now;
}

void PerfStages::add(std::string_view name, std::chrono::nanoseconds duration) {
  stages_.push_back({name, duration});
}

std::int64_t whole_ns(std::chrono::nanoseconds d) { return d.count() < 0 ? 0 : d.count(); }

std::string PerfStages::render() const {
  std::string out;
  for (const PerfStage& s : stages_) {
    if (!out.empty()) out += ' ';
    out += s.name;
    out += '=';
    out += std::to_string(whole_ns(s.duration));
    out += "ns";
  }
  return out;
}

void write_perf_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One unbuffered write per line, so lines of concurrent connections never interleave.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace lumivale::server::bolt
