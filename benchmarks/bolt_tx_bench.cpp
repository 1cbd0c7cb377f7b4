// Explicit transactions and user commands over loopback: a write transaction's round trips, a
// read-mode transaction on an empty and on a 1,000,000-node database (nothing is copied at BEGIN,
// so both cost the same), and LOGON latency while other connections create users.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "server/bolt/messages.h"
#include "tests/server/bolt_test_server.h"

namespace {

using lumivale::server::bolt::kBeginTag;
using lumivale::server::bolt::kCommitTag;
using lumivale::server::bolt::testing::PS;
using lumivale::server::bolt::testing::tag_of;
using lumivale::server::bolt::testing::TestBoltClient;
using lumivale::server::bolt::testing::TestBoltServer;
using lumivale::server::bolt::testing::TestServerOptions;
using Clock = std::chrono::steady_clock;

TestBoltServer& empty_server() {
  static TestBoltServer server;
  return server;
}

TestBoltServer& million_server() {
  static TestBoltServer server([] {
    TestServerOptions options;
    options.populate = [](lumivale::core::GraphStore& g) {
      for (std::int64_t i = 0; i < 1000000; ++i) g.create_node({"N"}, {});
    };
    return options;
  }());
  return server;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// BEGIN, RUN, PULL and COMMIT written at once; `answers` messages read back.
std::vector<std::uint8_t> transaction_bytes(TestBoltClient& c, PS::Map begin_extra,
                                            const std::string& query) {
  std::vector<std::uint8_t> bytes;
  for (const PS& m : {PS::structure(kBeginTag, {PS::map(std::move(begin_extra))}),
                      TestBoltClient::run_message(query), TestBoltClient::pull_message(),
                      PS::structure(kCommitTag, {})}) {
    std::vector<std::uint8_t> one = c.message_bytes(m);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

void run_transactions(benchmark::State& state, TestBoltServer& server, PS::Map extra,
                      const std::string& query) {
  TestBoltClient c(server.port());
  c.login();
  const std::vector<std::uint8_t> bytes = transaction_bytes(c, std::move(extra), query);
  for (auto _ : state) {
    c.send_raw(bytes);
    c.count_records();  // BEGIN
    c.count_records();  // RUN
    c.count_records();  // records and the PULL's summary
    if (c.count_records().second != 0x70) state.SkipWithError("COMMIT failed");
  }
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

// LOGON of fresh connections while 10 connections each run CREATE USER (bcrypt at cost 12).
void BM_LogonWhileCreatingUsers(benchmark::State& state) {
  static TestBoltServer server([] {
    TestServerOptions options;
    options.user = std::make_pair(std::string("admin"), std::string("admin-pw"));
    return options;
  }());
  static std::atomic<int> round{0};
  auto logon_ms = [] {
    const Clock::time_point t = Clock::now();
    TestBoltClient c(server.port());
    c.login(std::make_pair(std::string("admin"), std::string("admin-pw")));
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  for (auto _ : state) {
    // The same LOGON with nothing else running, for comparison on this machine's load.
    std::vector<double> alone;
    for (int i = 0; i < 3; ++i) alone.push_back(logon_ms());
    state.counters["alone_p50_ms"] = percentile(alone, 0.5);
    const int r = round.fetch_add(1);
    std::atomic<int> creating{10};
    std::vector<std::thread> creators;
    for (int i = 0; i < 10; ++i) {
      creators.emplace_back([&, i] {
        TestBoltClient admin(server.port());
        admin.login(std::make_pair(std::string("admin"), std::string("admin-pw")));
        admin.run_pull("CREATE USER u" + std::to_string(r) + "_" + std::to_string(i) +
                       " SET PASSWORD 'pw'");
        --creating;
      });
    }
    std::vector<double> ms;
    while (creating.load() > 0) ms.push_back(logon_ms());
    for (std::thread& t : creators) t.join();
    state.counters["logons"] = static_cast<double>(ms.size());
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
  }
}
BENCHMARK(BM_LogonWhileCreatingUsers)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
