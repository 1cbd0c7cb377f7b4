// The Bolt server end to end on loopback: an in-process server and raw clients on the server's
// own codec. Latency of one RUN+PULL round trip, throughput of many connections at once, and the
// rate at which records of a large result reach the client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "benchmarks/bolt_bench_util.h"
#include "benchmarks/server_process.h"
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

// The same statements from a client that is not its own bottleneck: range(0) connections, each
// with one statement in flight at all times, driven by at most four client threads that wait on
// all of their connections at once (an event loop each): a thread wakes once for all the answers
// that arrived meanwhile and sends each connection's next statement as soon as its answer is
// whole, instead of a thread per connection that sleeps and wakes once per statement. Latency
// runs from a statement's send to its summary.
class EventClientConnection {
 public:
  EventClientConnection(boost::asio::io_context& io, TestBoltClient& logged_in,
                        std::vector<std::uint8_t> request)
      : socket_(io, boost::asio::ip::tcp::v4(), logged_in.release_socket()),
        request_(std::move(request)),
        buffer_(4096) {}

  // Sends the statement and reads its answers; each whole answer counts in `done` and `us`, and
  // the next statement follows until `stop` is set.
  void start(const std::atomic<bool>& stop, std::uint64_t& done, std::vector<double>& us) {
    stop_ = &stop;
    done_ = &done;
    us_ = &us;
    send();
  }

 private:
  // RUN's SUCCESS, the RECORD, PULL's SUCCESS.
  static constexpr int kMessagesPerAnswer = 3;

  void send() {
    sent_ = Clock::now();
    boost::asio::write(socket_, boost::asio::buffer(request_));
    read();
  }

  void read() {
    socket_.async_read_some(boost::asio::buffer(buffer_.data() + have_, buffer_.size() - have_),
                            [this](const boost::system::error_code& ec, std::size_t n) {
                              if (ec) return;
                              have_ += n;
                              if (!parse()) {
                                if (have_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
                                read();
                                return;
                              }
                              us_->push_back(micros_since(sent_));
                              ++*done_;
                              if (!stop_->load(std::memory_order_relaxed)) send();
                            });
  }

  // Walks the chunks read so far; true once the answer is whole (its bytes dropped).
  bool parse() {
    while (have_ - pos_ >= 2) {
      const std::size_t n = (std::size_t{buffer_[pos_]} << 8) | buffer_[pos_ + 1];
      if (n == 0) {
        pos_ += 2;
        at_start_ = true;
        if (++messages_ == kMessagesPerAnswer) {
          std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
          have_ -= pos_;
          pos_ = 0;
          messages_ = 0;
          return true;
        }
        continue;
      }
      if (have_ - pos_ < 2 + n) return false;
      if (at_start_ && n >= 2 && buffer_[pos_ + 3] == lumivale::server::bolt::kFailureTag) {
        throw std::runtime_error("the statement failed");
      }
      at_start_ = false;
      pos_ += 2 + n;
    }
    return false;
  }

  boost::asio::ip::tcp::socket socket_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> buffer_;
  std::size_t have_ = 0;
  std::size_t pos_ = 0;
  int messages_ = 0;
  bool at_start_ = true;
  Clock::time_point sent_;
  const std::atomic<bool>* stop_ = nullptr;
  std::uint64_t* done_ = nullptr;
  std::vector<double>* us_ = nullptr;
};

// range(0) connections to the server on `port` as above. `server_cpu_seconds`, when given, reads
// the server's processor time so far (a child server's own), reported per statement.
void run_statement_connections(benchmark::State& state, std::uint16_t port,
                               const std::function<double()>& server_cpu_seconds) {
  const int connections = static_cast<int>(state.range(0));
  const int threads = std::min(connections, 4);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  std::atomic<bool> stop{false};
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  auto drive = [&](int t) {
    boost::asio::io_context io(1);
    std::vector<std::unique_ptr<EventClientConnection>> clients;
    for (int i = t; i < connections; i += threads) {
      TestBoltClient c(port);
      c.login();
      PS::Map params;
      params.emplace_back("x", PS::integer(i));
      clients.push_back(std::make_unique<EventClientConnection>(
          io, c, run_pull_bytes(c, "RETURN $x AS x", params)));
    }
    std::vector<double>& us = samples[static_cast<std::size_t>(t)];
    us.reserve(1 << 20);
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& c : clients) c->start(stop, counts[static_cast<std::size_t>(t)], us);
    io.run();  // until every connection has its last answer after the stop
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(drive, t);
  while (ready.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go = true;
  const Clock::time_point start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  const double server_cpu_start = server_cpu_seconds ? server_cpu_seconds() : 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::clock_t cpu_end = std::clock();
  const double server_cpu_end = server_cpu_seconds ? server_cpu_seconds() : 0;
  for (std::thread& w : workers) w.join();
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
  // Processor time of server and client together per statement: on a busy machine a steadier
  // measure of the work a statement costs than the rate.
  state.counters["cpu_us"] =
      1e6 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / static_cast<double>(total);
  if (server_cpu_seconds) {
    state.counters["server_cpu_us"] =
        1e6 * (server_cpu_end - server_cpu_start) / static_cast<double>(total);
  }
}

void BM_ParameterStatementConnections(benchmark::State& state) {
  run_statement_connections(state, empty_server().port(), {});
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

// ---- Beside gRPC: lumivale-server as a child process ----------------------------------------
//
// The same statements as grpc_bench's BM_ChildServer* on a server program of its own, so that
// "server_cpu_us" per record or per call is the server's alone; each client on a connection of
// its own, RUN and PULL written together.

// 1,000,000 records of one integer streamed to one client.
void BM_ChildServerStreamMillion(benchmark::State& state) {
  lumivale::benchmarks::ServerProcess& server = lumivale::benchmarks::server_process();
  TestBoltClient c(server.bolt_port());
  c.login();
  const std::vector<std::uint8_t> bytes =
      run_pull_bytes(c, "UNWIND range(1, 1000000) AS i RETURN i", {});
  std::uint64_t records = 0;
  const double cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    c.send_raw(bytes);
    c.count_records();  // the RUN's SUCCESS
    const std::uint64_t n = c.count_records().first;
    if (n != 1000000) state.SkipWithError("stream failed");
    records += n;
  }
  const double cpu = server.cpu_seconds() - cpu_before;
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["server_cpu_us_per_record"] =
      records > 0 ? cpu * 1e6 / static_cast<double>(records) : 0;
  state.counters["server_cpu_s"] = cpu / std::max<double>(1, state.iterations());
}
BENCHMARK(BM_ChildServerStreamMillion)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// RETURN 1 from `threads` clients at once, each waiting for its answer before the next call.
void BM_ChildServerReturnOne(benchmark::State& state) {
  lumivale::benchmarks::ServerProcess& server = lumivale::benchmarks::server_process();
  static std::atomic<double> cpu_before{0};
  TestBoltClient c(server.bolt_port());
  c.login();
  const std::vector<std::uint8_t> bytes = run_pull_bytes(c, "RETURN 1", {});
  if (state.thread_index() == 0) cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    c.send_raw(bytes);
    c.count_records();
    if (c.count_records().first != 1) state.SkipWithError("RETURN 1 failed");
  }
  count_child_server_calls(state, server, cpu_before);
}
BENCHMARK(BM_ChildServerReturnOne)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(3.0);

// The connections benchmark against the server program, whose processors can be set apart from
// the client's (LUMIVALE_BENCH_SERVER_CPUS): "server_cpu_us" is the server's alone.
void BM_ChildServerStatementConnections(benchmark::State& state) {
  lumivale::benchmarks::ServerProcess& server = lumivale::benchmarks::server_process();
  run_statement_connections(state, server.bolt_port(), [&server] { return server.cpu_seconds(); });
}
BENCHMARK(BM_ChildServerStatementConnections)
    ->ArgName("connections")
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(20)
    ->UseRealTime();

}  // namespace
