// The measurement worker: one connection running one query again and again until a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bolt_client.h"
#include "bench/catalogue.h"

namespace lumivale::bench {

using BenchClock = std::chrono::steady_clock;

struct WorkerResult {
  std::vector<double> latencies;  // milliseconds, one per success, in execution order
  std::uint64_t errors = 0;
};

// A worker's connection, opened before the clock starts.
boost::asio::awaitable<BenchBolt::Connected> open_worker_connection(std::string host,
                                                                    std::uint16_t port,
                                                                    std::string user,
                                                                    std::string password);

// Never fails as a whole: every failed execution is counted. Stops at the deadline (tested only
// before an execution), or after its 101st error while nothing has succeeded.
boost::asio::awaitable<WorkerResult> bench_worker(std::unique_ptr<BenchBolt> connection,
                                                  QueryDef query, std::int64_t vertex_count,
                                                  BenchClock::time_point deadline);

// A monotonic interval in milliseconds; an end before the start counts as zero.
double elapsed_ms(BenchClock::time_point start, BenchClock::time_point end);

}  // namespace lumivale::bench
