// Explicit transactions and user commands over loopback: a write transaction's round trips, a
// read-mode transaction on an empty and on a 1,000,000-node database (nothing is copied at BEGIN,
// so both cost the same), and LOGON latency while other connections create users.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "benchmarks/bolt_bench_util.h"
#include "server/bolt/messages.h"

namespace {

using namespace lumivale::benchmarks::bolt;
using lumivale::server::bolt::kBeginTag;
using lumivale::server::bolt::kCommitTag;

TestBoltServer& million_server() {
  static TestBoltServer server(node_options(1000000, "N", false));
  return server;
}

// One transaction per iteration: BEGIN, RUN and PULL written at once, with COMMIT among them as a
// driver's transaction function sends it, or (`commit_after_records`) sent once the records are
// in, as a driver's read function does.
void run_transactions(benchmark::State& state, TestBoltServer& server, PS::Map extra,
                      const std::string& query, bool commit_after_records = false) {
  TestBoltClient c(server.port());
  c.login();
  const PS begin = PS::structure(kBeginTag, {PS::map(std::move(extra))});
  const std::vector<std::uint8_t> work =
      commit_after_records
          ? joined_bytes(c, {begin, TestBoltClient::run_message(query),
                             TestBoltClient::pull_message()})
          : joined_bytes(c, {begin, TestBoltClient::run_message(query),
                             TestBoltClient::pull_message(), PS::structure(kCommitTag, {})});
  const std::vector<std::uint8_t> commit = joined_bytes(c, {PS::structure(kCommitTag, {})});
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    c.send_raw(work);
    c.count_records();  // BEGIN
    c.count_records();  // RUN
    c.count_records();  // records and the PULL's summary
    if (commit_after_records) c.send_raw(commit);
    if (c.count_records().second != 0x70) state.SkipWithError("COMMIT failed");
    us.push_back(micros_since(t));
  }
  // The median resists the stalls of a shared machine better than the mean.
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_WriteTransactionCreateNode(benchmark::State& state) {
  run_transactions(state, empty_server(), {}, "CREATE (n)");
}
BENCHMARK(BM_WriteTransactionCreateNode)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg 0: the empty database or the million nodes; arg 1: "RETURN 1" (what BEGIN and COMMIT cost)
// or "MATCH (n) RETURN count(n)" (which the engine answers by a scan on either road).
void BM_ReadTransaction(benchmark::State& state) {
  PS::Map extra;
  extra.emplace_back("mode", PS::string("r"));
  run_transactions(state, state.range(0) ? million_server() : empty_server(), std::move(extra),
                   state.range(1) ? "MATCH (n) RETURN count(n)" : "RETURN 1");
}
BENCHMARK(BM_ReadTransaction)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"million", "count"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A read transaction as a driver's read function sends it: BEGIN, RUN and PULL at once, then
// COMMIT once the records are in. Arg 0: "RETURN 1"; arg 1: a point read of the million nodes.
void BM_ReadTransactionThenCommit(benchmark::State& state) {
  PS::Map extra;
  extra.emplace_back("mode", PS::string("r"));
  run_transactions(state, state.range(0) ? million_server() : empty_server(), std::move(extra),
                   state.range(0) ? "MATCH (n:N) WHERE id(n) = 12345 RETURN n" : "RETURN 1",
                   /*commit_after_records=*/true);
}
BENCHMARK(BM_ReadTransactionThenCommit)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

// LOGON of fresh connections while 10 connections, logged on beforehand, each run CREATE USER
// (bcrypt at cost 12). Figures cover the samples of every iteration.
void BM_LogonWhileCreatingUsers(benchmark::State& state) {
  static TestBoltServer server([] {
    TestServerOptions options;
    options.user = std::make_pair(std::string("admin"), std::string("admin-pw"));
    return options;
  }());
  static std::atomic<int> round{0};
  const auto admin = std::make_pair(std::string("admin"), std::string("admin-pw"));
  auto logon_ms = [&admin] {
    const Clock::time_point t = Clock::now();
    TestBoltClient c(server.port());
    c.login(admin);
    return micros_since(t) / 1000;
  };
  std::vector<double> alone;
  std::vector<double> during;
  for (auto _ : state) {
    // The same LOGON with nothing else running, for comparison on this machine's load.
    for (int i = 0; i < 3; ++i) alone.push_back(logon_ms());
    const int r = round.fetch_add(1);
    std::atomic<int> logged_on{0};
    std::atomic<bool> go{false};
    std::atomic<int> creating{10};
    std::vector<std::thread> creators;
    for (int i = 0; i < 10; ++i) {
      creators.emplace_back([&, i] {
        TestBoltClient c(server.port());
        c.login(admin);
        ++logged_on;
        while (!go.load()) std::this_thread::yield();
        c.run_pull("CREATE USER u" + std::to_string(r) + "_" + std::to_string(i) +
                   " SET PASSWORD 'pw'");
        --creating;
      });
    }
    while (logged_on.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    go = true;
    while (creating.load() > 0) during.push_back(logon_ms());
    for (std::thread& t : creators) t.join();
  }
  state.counters["alone_p50_ms"] = percentile(alone, 0.5);
  state.counters["logons"] = static_cast<double>(during.size());
  state.counters["p50_ms"] = percentile(during, 0.5);
  state.counters["p99_ms"] = percentile(during, 0.99);
  state.counters["max_ms"] = percentile(during, 1.0);
}
BENCHMARK(BM_LogonWhileCreatingUsers)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
