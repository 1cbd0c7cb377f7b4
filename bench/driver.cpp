#include "bench/driver.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>

#include "bench/bolt_client.h"
#include "bench/catalogue.h"
#include "bench/profiler.h"
#include "bench/runtime.h"
#include "bench/stats.h"
#include "bench/worker.h"

namespace lumivale::bench {
namespace asio = boost::asio;

void say(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

std::string shortest(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string fixed(double value, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

namespace {

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  std::string out;
  if (s.size() < width) out.append(width - s.size(), ' ');
  out += s;
  return out;
}

std::string section(std::string_view title) {
  std::string line = "-- ";
  line += title;
  line += ' ';
  if (line.size() < 56) line.append(56 - line.size(), '-');
  return "\n" + line + "\n";
}

const std::string kRuler(60, '=');

// A task started on a context of the pool and joined later from the driver's context, in start
// order.
template <class T>
struct Joinable {
  explicit Joinable(const asio::any_io_executor& strand)
      : timer(strand, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool done = false;
  T value{};
  std::exception_ptr failure;
};

template <class T>
std::shared_ptr<Joinable<T>> start_task(asio::io_context& context,
                                        const asio::any_io_executor& strand,
                                        asio::awaitable<T> task) {
  auto joinable = std::make_shared<Joinable<T>>(strand);
  asio::co_spawn(context, std::move(task), [joinable, strand](std::exception_ptr e, T value) mutable {
    asio::post(strand, [joinable, e, value = std::move(value)]() mutable {
      joinable->failure = e;
      joinable->value = std::move(value);
      joinable->done = true;
      joinable->timer.cancel();
    });
  });
  return joinable;
}

// The task's value; false when it ended by an exception.
template <class T>
asio::awaitable<bool> join(Joinable<T>& joinable) {
  while (!joinable.done) {
    boost::system::error_code ec;
    co_await joinable.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !joinable.failure;
}

// start + seconds, to the nanosecond; a span past the clock's range waits for ever.
BenchClock::time_point deadline_after(BenchClock::time_point start, double seconds) {
  const double ns = seconds * 1e9;
  const double room = static_cast<double>(
      (BenchClock::time_point::max() - start).count());
  if (ns >= room) return BenchClock::time_point::max();
  return start + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::string cut_query(std::string_view cypher) {
  if (cypher.size() <= 80) return std::string(cypher);
  return std::string(cypher.substr(0, 80)) + "...";
}

asio::awaitable<void> ensure_index(BenchBolt& bolt, std::string_view statement,
                                   std::string_view ensured, std::string_view label) {
  if (std::optional<BenchBoltError> e = co_await bolt.execute(statement, {})) {
    say("  Index " + std::string(label) + " skipped (" + e->display() + ")\n");
    (void)co_await bolt.reset();
  } else {
    say("  Index ensured: " + std::string(ensured) + "\n");
  }
}

}  // namespace

std::string summary_text(const std::vector<BenchQueryResult>& results,
                         const std::optional<ResourceStats>& overall) {
  bool wide = false;
  for (const BenchQueryResult& r : results) wide = wide || r.resources.has_value();
  std::string out = section("Summary");
  const auto row = [&](std::string_view name, std::vector<std::string> cols) {
    out += "  " + pad_right(name, 35);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const bool narrow_column = wide && (i == 3 || i == 4);
      out += ' ' + pad_left(cols[i], narrow_column ? 7 : 8);
    }
    out += '\n';
  };
  if (wide) {
    row("Query", {"QPS", "Avg(ms)", "P99(ms)", "CPU%", "RSS MB", "Status"});
    out += "  " + std::string(91, '-') + "\n";
  } else {
    row("Query", {"QPS", "Avg(ms)", "P99(ms)", "Status"});
    out += "  " + std::string(75, '-') + "\n";
  }
  for (const BenchQueryResult& r : results) {
    if (r.status == "ok" && r.latency_ms && r.throughput_qps) {
      std::vector<std::string> cols = {fixed(*r.throughput_qps, 1), fixed(r.latency_ms->avg, 1),
                                       fixed(r.latency_ms->p99, 1)};
      if (wide) {
        if (r.resources) {
          cols.push_back(fixed(r.resources->cpu_pct.avg, 1));
          cols.push_back(fixed(r.resources->rss_mb.avg, 1));
        } else {
          cols.push_back("--");
          cols.push_back("--");
        }
      }
      cols.push_back("ok");
      row(r.query_name, std::move(cols));
    } else {
      std::vector<std::string> cols(wide ? 5 : 3);
      cols.push_back("ERROR");
      row(r.query_name, std::move(cols));
    }
  }
  if (overall) {
    const ResourceStats& o = *overall;
    out += "\n  Overall server resources (" + std::to_string(o.samples) + " samples, " +
           shortest(o.duration_sec) + "s):\n";
    out += "    CPU%: avg=" + shortest(o.cpu_pct.avg) + ", p50=" + shortest(o.cpu_pct.p50) +
           ", p95=" + shortest(o.cpu_pct.p95) + ", max=" + shortest(o.cpu_pct.max) + "\n";
    out += "    RSS:  avg=" + shortest(o.rss_mb.avg) + " MB, max=" + shortest(o.rss_mb.max) +
           " MB, final=" + shortest(o.rss_mb.final) + " MB\n";
    out += "    Threads: " + std::to_string(o.threads.min) + "-" + std::to_string(o.threads.max) +
           "\n";
  }
  return out;
}

asio::awaitable<void> run_measurement(BenchPool& pool, const Cli& cli, std::string user,
                                      std::string password) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  const std::optional<std::int64_t> vertex_count = variant_vertex_count(cli.variant);
  if (!vertex_count) {
    say("Error: unknown variant '" + cli.variant +
        "'. Valid variants: small (10k), medium (100k), large (1.6M)\n");
    end_process(1);
  }
  const std::vector<const QueryDef*> selected = select_queries(cli.groups, std::cerr);
  if (selected.empty()) {
    say("No queries selected. Use --list-queries to see available queries.\n");
    end_process(1);
  }
  say(kRuler + "\nLumivale Bench v" + kBenchVersion + "\n" + kRuler + "\n");
  say("  Variant:      " + cli.variant + " (~" + std::to_string(*vertex_count) + " vertices)\n");
  say("  Duration:     " + shortest(cli.duration) + "s per query\n");
  say("  Warmup:       " + std::to_string(cli.warmup) + " iterations\n");
  say("  Concurrency:  " + std::to_string(cli.concurrency) + "\n");
  say("  Queries:      " + std::to_string(selected.size()) + "\n");
  say("  Server:       " + cli.host + ":" + std::to_string(cli.port) + "\n");
  std::optional<ServerProfiler> profiler =
      start_profiler(find_server_pid(cli.server_pid, cli.port), pool.context(0));
  if (!profiler) say("\n  Resource profiling: server PID not found, skipping\n");

  BenchBolt::Connected driver = co_await BenchBolt::connect(cli.host, cli.port, user, password);
  if (driver.error) {
    say("failed to connect for warmup: " + driver.error->debug() + "\n  " +
        driver.error->display() + "\n");
    end_process(1);
  }
  BenchBolt& bolt = *driver.bolt;
  co_await ensure_index(bolt, "CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)",
                        "user_id on User(id)", "User(id)");
  co_await ensure_index(bolt, "CREATE INDEX user_age IF NOT EXISTS FOR (n:User) ON (n.age)",
                        "user_age on User(age)", "User(age)");

  say(section("Benchmark"));
  std::vector<BenchQueryResult> results;
  for (const QueryDef* query : selected) {
    say("\n  [" + std::string(query->name) + "]\n");
    say("    Query: " + cut_query(query->cypher) + "\n");
    BenchRng rng = make_rng();
    std::uint32_t warm_ok = 0;
    std::uint32_t warm_failed = 0;
    for (std::uint32_t i = 0; i < cli.warmup; ++i) {
      const QueryParams params = make_query_params(query->param_kind, *vertex_count, rng);
      if (co_await bolt.execute(query->cypher, params)) {
        ++warm_failed;
        (void)co_await bolt.reset();
      } else {
        ++warm_ok;
      }
    }
    if (warm_failed != 0) {
      say("    Warmup: " + std::to_string(warm_ok) + "/" + std::to_string(cli.warmup) + " ok\n");
    }

    // The window covers opening the workers' connections too.
    if (profiler) profiler->begin_window();
    std::vector<std::shared_ptr<Joinable<BenchBolt::Connected>>> opening;
    opening.reserve(cli.concurrency);
    for (std::uint32_t i = 0; i < cli.concurrency; ++i) {
      opening.push_back(start_task(pool.context(i), strand,
                                   open_worker_connection(cli.host, cli.port, user, password)));
    }
    std::vector<std::unique_ptr<BenchBolt>> connections;
    connections.reserve(cli.concurrency);
    for (auto& task : opening) {
      if (!co_await join(*task)) end_process(1);
      if (task->value.error) {
        say("failed to create worker connection: " + task->value.error->debug() + "\n  " +
            task->value.error->display() + "\n");
        end_process(1);
      }
      connections.push_back(std::move(task->value.bolt));
    }
    opening.clear();

    const BenchClock::time_point start = BenchClock::now();
    const BenchClock::time_point deadline = deadline_after(start, cli.duration);
    std::vector<std::shared_ptr<Joinable<WorkerResult>>> workers;
    workers.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // On the context its connection's socket belongs to.
      workers.push_back(start_task(pool.context(i), strand,
                                   bench_worker(std::move(connections[i]), *query, *vertex_count,
                                                deadline)));
    }
    std::vector<double> latencies;
    std::uint64_t errors = 0;
    for (auto& worker : workers) {
      if (!co_await join(*worker)) {
        say("worker task panicked\n");
        end_process(1);
      }
      latencies.insert(latencies.end(), worker->value.latencies.begin(),
                       worker->value.latencies.end());
      errors += worker->value.errors;
    }
    workers.clear();
    const auto elapsed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
    const double elapsed = static_cast<double>(elapsed_ns / 1000000000) +
                           static_cast<double>(elapsed_ns % 1000000000) / 1000000000.0;

    BenchQueryResult result;
    if (profiler) result.resources = profiler->window_stats();
    result.query_name = std::string(query->name);
    result.errors = errors;
    result.concurrency = cli.concurrency;
    if (std::optional<TimingFigures> figures = compute_latency_stats(latencies, elapsed)) {
      result.status = "ok";
      result.iterations = figures->iterations;
      result.duration_sec = figures->duration_sec;
      result.throughput_qps = figures->throughput_qps;
      result.latency_ms = figures->latency_ms;
      const LatencyStats& l = figures->latency_ms;
      say("    Iterations: " + std::to_string(figures->iterations) +
          " | Errors: " + std::to_string(errors) +
          " | Throughput: " + fixed(figures->throughput_qps, 1) + " qps\n");
      say("    Latency (ms): avg=" + shortest(l.avg) + ", p50=" + shortest(l.p50) +
          ", p95=" + shortest(l.p95) + ", p99=" + shortest(l.p99) + ", max=" + shortest(l.max) +
          "\n");
    } else {
      result.status = "error";
      say("    SKIPPED: " + std::to_string(errors) + " errors\n");
    }
    results.push_back(std::move(result));
  }

  std::optional<ResourceStats> overall;
  if (profiler) {
    overall = profiler->overall_stats();
    profiler->stop();
  }
  say(summary_text(results, overall));

  BenchReport report;
  report.benchmark = "social";
  report.variant = cli.variant;
  report.vertex_count = *vertex_count;
  report.duration_per_query = cli.duration;
  report.warmup_iterations = cli.warmup;
  report.concurrency = cli.concurrency;
  report.results = std::move(results);
  report.resources = overall;
  if (std::optional<std::string> error = write_bench_report(report, cli.output)) {
    say("Error writing output: " + *error + "\n");
    end_process(1);
  }
}

}  // namespace lumivale::bench
