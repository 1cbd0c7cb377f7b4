#include "bench/profiler.h"

#include <algorithm>
#include <atomic>

#include "bench/driver.h"
#include "bench/stats.h"
#include "platform/process_stats.h"

namespace lumivale::bench {
namespace asio = boost::asio;

// The sampler's timer and its stop flag; touched only on the sampler's context, which one
// thread runs.
struct ServerProfiler::Control {
  explicit Control(asio::io_context& context) : context(context), timer(context) {}
  asio::io_context& context;
  asio::steady_timer timer;
  std::atomic<bool> stopped{false};
};

namespace {

constexpr double kMegabyte = 1048576.0;

asio::awaitable<void> run_sampler(std::shared_ptr<ProfilerShared> shared,
                                  std::shared_ptr<ServerProfiler::Control> control,
                                  std::uint32_t pid) {
  // Ticks stay on whole seconds from the first: a tick that falls due while a reading is slow
  // completes at once, and the schedule catches up.
  asio::steady_timer::time_point next = asio::steady_timer::clock_type::now();
  while (!control->stopped) {
    control->timer.expires_at(next);
    boost::system::error_code ec;
    co_await control->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (control->stopped) break;
    if (ec) continue;
    next += std::chrono::seconds(1);
    ProfilerClock::time_point started_at;
    {
      const std::lock_guard lock(shared->mutex);
      started_at = shared->started_at;
    }
    // The reading itself is made without the lock: the driver never waits on a file read.
    if (std::optional<ResourceSample> sample = sample_server_resources(pid, started_at)) {
      const std::lock_guard lock(shared->mutex);
      shared->samples.push_back(*sample);
    }
  }
}

}  // namespace

void ServerProfiler::begin_window() {
  const std::lock_guard lock(shared_->mutex);
  shared_->window_start = shared_->samples.size();
}

std::optional<ResourceStats> ServerProfiler::window_stats() {
  const std::lock_guard lock(shared_->mutex);
  const std::optional<std::size_t> start = shared_->window_start;
  shared_->window_start.reset();
  if (!start) return std::nullopt;
  const std::vector<ResourceSample>& all = shared_->samples;
  if (*start > all.size() || all.size() - *start < 2) return std::nullopt;
  const std::span<const ResourceSample> window(all.data() + *start, all.size() - *start);
  return summarize_resources(window, window.front().t_sec, window.back().t_sec);
}

std::optional<ResourceStats> ServerProfiler::overall_stats() {
  const std::lock_guard lock(shared_->mutex);
  const std::vector<ResourceSample>& all = shared_->samples;
  if (all.size() < 2) return std::nullopt;
  return summarize_resources(all, all.front().t_sec, all.back().t_sec);
}

void ServerProfiler::stop() {
  if (!control_) return;
  asio::post(control_->context, [control = control_] {
    control->stopped = true;
    control->timer.cancel();
  });
}

std::optional<std::uint32_t> find_server_pid(std::optional<std::uint32_t> explicit_pid,
                                             std::uint16_t port) {
  if (explicit_pid) return explicit_pid;
  return platform::listening_socket_owner(port);
}

std::optional<ServerProfiler> start_profiler(std::optional<std::uint32_t> pid,
                                             asio::io_context& context) {
  if (!pid) return std::nullopt;
  say("\n  Resource profiling: pid=" + std::to_string(*pid) + "\n");
  auto control = std::make_shared<ServerProfiler::Control>(context);
  auto shared = std::make_shared<ProfilerShared>(ProfilerClock::now());
  asio::co_spawn(context, run_sampler(shared, control, *pid), asio::detached);
  return ServerProfiler(std::move(shared), std::move(control), *pid);
}

std::optional<ResourceSample> sample_server_resources(std::uint32_t pid,
                                                      ProfilerClock::time_point started_at) {
  const std::optional<platform::ProcessSample> reading = platform::read_process_sample(pid);
  if (!reading) return std::nullopt;
  const ProfilerClock::time_point now = ProfilerClock::now();
  ResourceSample sample;
  if (now > started_at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_at).count();
    sample.t_sec = static_cast<double>(ns / 1000000000) +
                   static_cast<double>(ns % 1000000000) / 1000000000.0;
  }
  sample.cpu_sec = reading->cpu_sec;
  sample.rss_bytes = reading->rss_bytes;
  sample.vsize_bytes = reading->data_bytes;
  sample.threads = reading->threads;
  return sample;
}

std::optional<ResourceStats> summarize_resources(std::span<const ResourceSample> samples,
                                                 double t_first, double t_last) {
  const double duration = t_last - t_first;
  if (!(duration > 0) || samples.empty()) return std::nullopt;
  const std::size_t n = samples.size();

  std::vector<double> cpu;
  for (std::size_t i = 1; i < n; ++i) {
    const double dt = samples[i].t_sec - samples[i - 1].t_sec;
    const double dcpu = samples[i].cpu_sec - samples[i - 1].cpu_sec;
    if (dt > 0 && dcpu >= 0) cpu.push_back(dcpu / dt * 100.0);
  }
  std::vector<double> rss;
  rss.reserve(n);
  double vsize_max = 0;
  std::uint64_t threads_min = samples[0].threads;
  std::uint64_t threads_max = samples[0].threads;
  for (const ResourceSample& s : samples) {
    rss.push_back(static_cast<double>(s.rss_bytes) / kMegabyte);
    vsize_max = std::max(vsize_max, static_cast<double>(s.vsize_bytes) / kMegabyte);
    threads_min = std::min(threads_min, s.threads);
    threads_max = std::max(threads_max, s.threads);
  }
  const double rss_final = rss.back();
  std::sort(cpu.begin(), cpu.end());
  std::sort(rss.begin(), rss.end());

  const auto r1 = [](double x) { return round_decimals(x, 1); };
  ResourceStats out;
  out.samples = n;
  out.duration_sec = r1(duration);
  if (!cpu.empty()) {
    double sum = 0;
    for (const double v : cpu) sum += v;
    out.cpu_pct.avg = r1(sum / static_cast<double>(cpu.size()));
    out.cpu_pct.min = r1(cpu.front());
    out.cpu_pct.max = r1(cpu.back());
    out.cpu_pct.p50 = r1(percentile(cpu, 50));
    out.cpu_pct.p95 = r1(percentile(cpu, 95));
  }
  double rss_sum = 0;
  for (const double v : rss) rss_sum += v;
  out.rss_mb.min = r1(rss.front());
  out.rss_mb.avg = r1(rss_sum / static_cast<double>(n));
  out.rss_mb.max = r1(rss.back());
  out.rss_mb.final = r1(rss_final);
  out.vsize_mb.max = r1(vsize_max);
  out.threads.min = threads_min;
  out.threads.max = threads_max;
  return out;
}

}  // namespace lumivale::bench
