// The server's use of the machine while the benchmark runs: the process that listens on the Bolt
// port, sampled once a second by a task on the program's runtime, and the summaries of any
// stretch of samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "bench/report.h"
#include "server/asio.h"

namespace lumivale::bench {

struct ResourceSample {
  double t_sec = 0;  // from the profiler's start to the moment the readings were complete
  double cpu_sec = 0;
  std::uint64_t rss_bytes = 0;
  std::uint64_t vsize_bytes = 0;  // private data; 0 when unknown
  std::uint64_t threads = 0;      // 0 when unknown
};

using ProfilerClock = std::chrono::steady_clock;

// Shared by the driver and the sampler; every member under `mutex`.
struct ProfilerShared {
  explicit ProfilerShared(ProfilerClock::time_point start) : started_at(start) {}
  std::mutex mutex;
  std::optional<std::size_t> window_start;
  std::vector<ResourceSample> samples;  // only grows
  ProfilerClock::time_point started_at;
};

class ServerProfiler {
 public:
  struct Control;
  ServerProfiler(std::shared_ptr<ProfilerShared> shared, std::shared_ptr<Control> control,
                 std::uint32_t pid)
      : shared_(std::move(shared)), control_(std::move(control)), pid_(pid) {}

  std::uint32_t pid() const { return pid_; }
  // Marks the current end of the samples as the start of a query's window.
  void begin_window();
  // The window's summary (none without a window or with fewer than two samples); closes it.
  std::optional<ResourceStats> window_stats();
  // All samples of the run; none with fewer than two.
  std::optional<ResourceStats> overall_stats();
  // Tells the sampler to end at its next wake-up; returns at once.
  void stop();

 private:
  std::shared_ptr<ProfilerShared> shared_;
  std::shared_ptr<Control> control_;
  std::uint32_t pid_;
};

// The explicit id unchanged and unchecked, else the process listening on the port; none when
// there is none.
std::optional<std::uint32_t> find_server_pid(std::optional<std::uint32_t> explicit_pid,
                                             std::uint16_t port);

// None without a process id. Otherwise says "  Resource profiling: pid=N" and starts the sampler
// on `context`: a first sample at once, then one every second on a whole-second schedule.
std::optional<ServerProfiler> start_profiler(std::optional<std::uint32_t> pid,
                                             boost::asio::io_context& context);

// One observation of the process; none when it has gone or cannot be read.
std::optional<ResourceSample> sample_server_resources(std::uint32_t pid,
                                                      ProfilerClock::time_point started_at);

// The summary of consecutive samples between the first and the last time; none for a span that
// is not positive. Every double rounded to one decimal.
std::optional<ResourceStats> summarize_resources(std::span<const ResourceSample> samples,
                                                 double t_first, double t_last);

}  // namespace lumivale::bench
