#include "bench/worker.h"

namespace lumivale::bench {

double elapsed_ms(BenchClock::time_point start, BenchClock::time_point end) {
  if (end <= start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  const double seconds = static_cast<double>(ns / 1000000000) +
                         static_cast<double>(ns % 1000000000) / 1000000000.0;
  return seconds * 1000.0;
}

boost::asio::awaitable<BenchBolt::Connected> open_worker_connection(std::string host,
                                                                    std::uint16_t port,
                                                                    std::string user,
                                                                    std::string password) {
  co_return co_await BenchBolt::connect(std::move(host), port, std::move(user),
                                        std::move(password));
}

boost::asio::awaitable<WorkerResult> bench_worker(std::unique_ptr<BenchBolt> connection,
                                                  QueryDef query, std::int64_t vertex_count,
                                                  BenchClock::time_point deadline) {
  BenchRng rng = make_rng();
  WorkerResult result;
  result.latencies.reserve(4096);
  while (BenchClock::now() < deadline) {
    const QueryParams params = make_query_params(query.param_kind, vertex_count, rng);
    const BenchClock::time_point t0 = BenchClock::now();
    std::optional<BenchBoltError> error = co_await connection->execute(query.cypher, params);
    if (!error) {
      result.latencies.push_back(elapsed_ms(t0, BenchClock::now()));
      continue;
    }
    ++result.errors;
    if (error->kind() == BenchBoltError::Kind::ServerFailure) {
      (void)co_await connection->reset();
    }
    if (result.errors > 100 && result.latencies.empty()) break;
  }
  connection.reset();
  co_return result;
}

}  // namespace lumivale::bench
