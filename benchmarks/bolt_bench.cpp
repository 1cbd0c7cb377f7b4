// The Bolt server end to end on loopback: an in-process server and raw clients on the server's
// own codec. Latency of one RUN+PULL round trip, throughput of many connections at once, and the
// rate at which records of a large result reach the client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmarks/bolt_bench_util.h"
#include "benchmarks/social_graph_data.h"

namespace {

using namespace lumivale::benchmarks::bolt;

TestBoltServer& rows_server() {
  static TestBoltServer server(node_options(1000000, "Row", true));
  return server;
}

// RUN and PULL written together, both answers read: one statement's round trip.
std::vector<std::uint8_t> run_pull_bytes(TestBoltClient& c, const std::string& query,
                                         PS::Map params) {
  return joined_bytes(
      c, {TestBoltClient::run_message(query, std::move(params)), TestBoltClient::pull_message()});
}

void BM_Return1RoundTrip(benchmark::State& state) {
  TestBoltClient c(empty_server().port());
  c.login();
  const std::vector<std::uint8_t> bytes = run_pull_bytes(c, "RETURN 1", {});
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    c.send_raw(bytes);
    c.count_records();  // the RUN's SUCCESS
    c.count_records();  // the record and the summary
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_Return1RoundTrip)->UseRealTime()->MinTime(2.0);

std::mutex latency_mutex;
std::vector<double> latencies;

void BM_ParameterStatementThroughput(benchmark::State& state) {
  TestBoltClient c(empty_server().port());
  c.login();
  PS::Map params;
  params.emplace_back("x", PS::integer(state.thread_index()));
  const std::vector<std::uint8_t> bytes = run_pull_bytes(c, "RETURN $x AS x", params);
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    c.send_raw(bytes);
    c.count_records();
    c.count_records();
    us.push_back(micros_since(t));
  }
  state.SetItemsProcessed(state.iterations());
  {
    std::lock_guard lock(latency_mutex);
    latencies.insert(latencies.end(), us.begin(), us.end());
  }
  if (state.thread_index() == 0) {
    // Thread 0 reports once every thread has added its samples (the threads stop together).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(latency_mutex);
    state.counters["p50_us"] = percentile(latencies, 0.5);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    latencies.clear();
  }
}
BENCHMARK(BM_ParameterStatementThroughput)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(2.0);

// The same statements from a client that is not its own bottleneck: range(0) connections driven
// by at most four client threads, each sending on all of its connections, then reading every
// answer (a thread sleeps once per round, not once per statement). Latency runs from the round's
// start to the answer.
void BM_ParameterStatementConnections(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const int threads = std::min(connections, 4);
  TestBoltServer& server = empty_server();
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  auto drive = [&](int t) {
    std::vector<std::unique_ptr<TestBoltClient>> clients;
    std::vector<std::vector<std::uint8_t>> requests;
    for (int i = t; i < connections; i += threads) {
      auto c = std::make_unique<TestBoltClient>(server.port());
      c->login();
      PS::Map params;
      params.emplace_back("x", PS::integer(i));
      requests.push_back(run_pull_bytes(*c, "RETURN $x AS x", params));
      clients.push_back(std::move(c));
    }
    std::vector<double>& us = samples[static_cast<std::size_t>(t)];
    us.reserve(1 << 20);
    ready.fetch_add(1);
    while (!stop.load(std::memory_order_relaxed)) {
      const Clock::time_point round = Clock::now();
      for (std::size_t i = 0; i < clients.size(); ++i) clients[i]->send_raw(requests[i]);
      for (auto& c : clients) {
        c->count_records();
        c->count_records();
        us.push_back(micros_since(round));
      }
      counts[static_cast<std::size_t>(t)] += clients.size();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(drive, t);
  while (ready.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t total = 0;
  std::vector<double> all;
  for (int t = 0; t < threads; ++t) {
    total += counts[static_cast<std::size_t>(t)];
    all.insert(all.end(), samples[static_cast<std::size_t>(t)].begin(),
               samples[static_cast<std::size_t>(t)].end());
  }
  state.counters["statements_per_s"] = static_cast<double>(total) / seconds;
  state.counters["p50_us"] = percentile(all, 0.5);
  state.counters["p99_us"] = percentile(std::move(all), 0.99);
}
BENCHMARK(BM_ParameterStatementConnections)
    ->ArgName("connections")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(20)
    ->UseRealTime();

// The social graph of LUMIVALE_GRAPH_DIR (nodes.csv, rels.csv, params.json) loaded as
// social_graph_bench loads it, with its index on :User(id); none without the variable.
struct SocialServer {
  std::optional<TestBoltServer> server;
  lumivale::bench::ParamLists params;
};
SocialServer& social_server() {
  static SocialServer social;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* dir = std::getenv("LUMIVALE_GRAPH_DIR");
    if (dir == nullptr || *dir == '\0') return;
    social.params = lumivale::bench::read_params(dir);
    TestServerOptions options = server_options();
    options.populate_shared = [path = std::string(dir)](lumivale::core::SharedGraph& g) {
      lumivale::bench::load_graph(g, path, "unwind");
    };
    social.server.emplace(std::move(options));
  });
  return social;
}

// A point read by the indexed key, one connection: the next id of params.json each time.
void BM_PointRead(benchmark::State& state) {
  SocialServer& social = social_server();
  if (!social.server || social.params.ids.empty()) {
    state.SkipWithError("set LUMIVALE_GRAPH_DIR to a social-graph folder");
    return;
  }
  TestBoltClient c(social.server->port());
  c.login();
  const std::string query = "MATCH (n:User {id: $id}) RETURN n";
  std::vector<std::vector<std::uint8_t>> requests;
  for (std::int64_t id : social.params.ids) {
    PS::Map params;
    params.emplace_back("id", PS::integer(id));
    requests.push_back(run_pull_bytes(c, query, std::move(params)));
  }
  std::vector<double> us;
  std::size_t next = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    c.send_raw(requests[next]);
    next = (next + 1) % requests.size();
    c.count_records();
    found += c.count_records().first;
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(us.size());
}
BENCHMARK(BM_PointRead)->UseRealTime()->MinTime(2.0);

void BM_LargeResult(benchmark::State& state) {
  const std::int64_t fetch = state.range(0);
  TestBoltClient c(rows_server().port());
  c.login();
  const std::string query = "MATCH (n:Row) RETURN n.i, n.i * 2.5";
  std::uint64_t total = 0;
  for (auto _ : state) {
    c.send(TestBoltClient::run_message(query));
    c.count_records();
    std::uint64_t rows = 0;
    for (;;) {
      c.send(TestBoltClient::pull_message(fetch));
      auto [records, tag] = c.count_records();
      rows += records;
      // has_more answers and the summary are both SUCCESS; a summary ends the result.
      if (tag != lumivale::server::bolt::kSuccessTag || !c.last_has_more()) break;
    }
    total += rows;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_LargeResult)->Arg(-1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
