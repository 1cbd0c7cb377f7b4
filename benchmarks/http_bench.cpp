// The HTTP server's hot paths: the key check and route dispatch of one request in-process, 401
// answers over one kept-alive HTTP/1.1 connection on loopback to an in-process server, and the
// query route: a RETURN 1 round trip, many connections at once, large results with their entity
// collection, the cell conversion to JSON on one core, Studio's compiled-in files (lookup and
// whole answer; the counters give the table's stored size), and the MCP endpoint: "tools/list" in
// process, "tools/call" of query from 16 connections, an indexed node search and the database list;
// the WebSocket channel: RETURN 1 round trips from 16 connections, one connection taking a
// million result messages, and the resident memory while a slow reader takes a long result; the
// HTTP core under load: preflights and 401s over 16 connections, 100 HTTP/2 streams at once, TLS
// handshakes and the memory of 10,000 idle connections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

// clang-format off
#include "server/asio.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/functions/json.h"
#include "server/http/http_server.h"
#include "server/http/json_values.h"
#include "server/http/mcp/endpoint.h"
#include "server/http/mcp/schema_tools.h"
#include "server/http/mcp/tools.h"
#include "server/registry/database_handle.h"
#include "server/http/router.h"
#include "server/http/studio_files/studio_files.h"
#include "server/startup/tls.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"
#include "core/storage/database.h"
#include "core/tx/write_tx.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

HttpState bench_state() {
  HttpState s;
  s.api_key = kKey;
  return s;
}

HttpRequest head(const char* method, const char* target, HeaderList headers) {
  HttpRequest r;
  r.method = method;
  split_target(target, r.path, r.query);
  r.headers = std::move(headers);
  return r;
}

// Key check, path match and method choice: what every request pays before its handler.
void BM_PlanRequest(benchmark::State& state) {
  const auto router = build_router(bench_state());
  const HttpRequest requests[] = {
      head("POST", "/api/query", {{"x-api-key", kKey}, {"content-type", "application/json"}}),
      head("POST", "/api/query", {}),
      head("OPTIONS", "/api/databases/films/unload", {{"origin", "https://x.example"}}),
      head("GET", "/api/files/big.lmvb", {{"authorization", std::string("Bearer ") + kKey}}),
  };
  const HttpRequest& r = requests[state.range(0)];
  for (auto _ : state) {
    Router::Plan plan = router->plan(r);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanRequest)->DenseRange(0, 3);

// 401 answers, one after another on one kept-alive connection (answer latency, not throughput
// under load: the figures of the issue use many connections and a separate load client).
void BM_Http1Unauthorized(benchmark::State& state) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  auto acceptor =
      asio::co_spawn(io, bind_http_listener(io.get_executor(), "127.0.0.1:0"), asio::use_future)
          .get();
  const auto port = acceptor->local_endpoint().port();
  auto args = HttpServerArgs::make(nullptr, nullptr, "127.0.0.1:0");
  args.api_key = kKey;
  auto server = std::make_shared<HttpServer>(std::move(args), acceptor);
  asio::co_spawn(acceptor->get_executor(), start_http_server(server), asio::detached);
  {
    asio::io_context client_io;
    beast::tcp_stream client(client_io);
    client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::empty_body> req{bhttp::verb::post, "/api/query", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    beast::flat_buffer buffer;
    for (auto _ : state) {
      bhttp::write(client, req);
      bhttp::response<bhttp::string_body> res;
      bhttp::read(client, buffer, res);
      if (res.result_int() != 401) state.SkipWithError("expected 401");
    }
  }
  server->stop();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_Http1Unauthorized)->UseRealTime();

// An in-process HTTP server on loopback over an in-memory database of `rows` nodes labelled Row
// (each with an integer "i"), for the program's whole run.
class QueryServer {
 public:
  explicit QueryServer(std::int64_t rows) {
    lumivale::core::GraphStore graph;
    for (std::int64_t i = 0; i < rows; ++i) {
      lumivale::core::PropertyMap p;
      p["i"] = lumivale::core::PropertyValue(i);
      graph.create_node({"Row"}, std::move(p));
    }
    auto registry = lumivale::server::registry::DatabaseRegistry::in_memory(
        "lumivale", std::make_shared<lumivale::core::SharedGraph>(std::move(graph)));
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    auto acceptor =
        asio::co_spawn(io_, bind_http_listener(io_.get_executor(), "127.0.0.1:0"), asio::use_future)
            .get();
    port_ = acceptor->local_endpoint().port();
    auto args = HttpServerArgs::make(registry, nullptr, "127.0.0.1:0");
    args.api_key = kKey;
    server_ = std::make_shared<HttpServer>(std::move(args), acceptor);
    asio::co_spawn(acceptor->get_executor(), start_http_server(server_), asio::detached);
  }
  ~QueryServer() {
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

QueryServer& empty_query_server() {
  static QueryServer server(0);
  return server;
}

QueryServer& rows_query_server() {
  static QueryServer server(100000);
  return server;
}

QueryServer& million_query_server() {
  static QueryServer server(1000000);
  return server;
}

// One kept-alive HTTP/1.1 connection posting query bodies.
class QueryClient {
 public:
  explicit QueryClient(unsigned short port) : stream_(io_) {
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // The answer's status; its body stays in body().
  unsigned post(std::string body, const char* path = "/api/query") {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, path, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set("x-api-key", kKey);
    req.set(bhttp::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
    bhttp::write(stream_, req);
    res_ = {};
    bhttp::read(stream_, buffer_, res_);
    return res_.result_int();
  }
  const std::string& body() const { return res_.body(); }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bhttp::response<bhttp::string_body> res_;
};

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double micros_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

void BM_QueryReturn1RoundTrip(benchmark::State& state) {
  QueryClient c(empty_query_server().port());
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (c.post(R"({"query":"RETURN 1"})") != 200) state.SkipWithError("expected 200");
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_QueryReturn1RoundTrip)->UseRealTime()->MinTime(2.0);

// The same in the GQL dialect: planned anew on every request (GQL plans are not cached).
void BM_QueryGqlReturn1RoundTrip(benchmark::State& state) {
  QueryClient c(empty_query_server().port());
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (c.post(R"({"query":"RETURN 1 AS x","dialect":"gql"})") != 200) {
      state.SkipWithError("expected 200");
    }
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_QueryGqlReturn1RoundTrip)->UseRealTime()->MinTime(2.0);

// The route alone, without a connection: the router and handler in-process, the engine work on
// the blocking pool as always. The gap to the round trip above is the HTTP session's share.
void BM_QueryRouteInProcess(benchmark::State& state) {
  HttpState s = bench_state();
  s.registry = lumivale::server::registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<lumivale::core::SharedGraph>(lumivale::core::GraphStore{}));
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  HttpRequest r = head("POST", "/api/query", {{"x-api-key", kKey}, {"content-type", "application/json"}});
  r.body = R"({"query":"RETURN 1"})";
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    HttpResponse answer = asio::co_spawn(io, router->handle(r), asio::use_future).get();
    if (answer.status != 200) state.SkipWithError("expected 200");
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  work.reset();
  runner.join();
}
BENCHMARK(BM_QueryRouteInProcess)->UseRealTime()->MinTime(2.0);

// The same statement shape as bolt_bench's 16-connection case, one connection per thread.
void BM_QueryParameterThroughput(benchmark::State& state) {
  QueryClient c(empty_query_server().port());
  const std::string body = R"({"query":"RETURN $x AS x","parameters":{"x":)" +
                           std::to_string(state.thread_index()) + "}}";
  for (auto _ : state) {
    if (c.post(body) != 200) state.SkipWithError("expected 200");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryParameterThroughput)->Threads(16)->UseRealTime()->MinTime(2.0);

// Whole answers of large results: 10,000 integer rows, and 100,000 nodes collected as entities
// (10,000 of them as rows).
void BM_QueryLargeAnswer(benchmark::State& state) {
  const bool nodes = state.range(0) == 1;
  QueryClient c((nodes ? rows_query_server() : empty_query_server()).port());
  const std::string body = nodes ? R"({"query":"MATCH (n:Row) RETURN n"})"
                                 : R"({"query":"UNWIND range(1, 10000) AS x RETURN x"})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (c.post(body) != 200) state.SkipWithError("expected 200");
    bytes += c.body().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_QueryLargeAnswer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Scalar cells into JSON values, and the compact text of them, on one core.
void BM_ValueToJson(benchmark::State& state) {
  using lumivale::cypher::CypherValue;
  std::vector<CypherValue> cells;
  for (int i = 0; i < 1000; ++i) {
    switch (i % 4) {
      case 0:
        cells.push_back(CypherValue::integer(i * 7919));
        break;
      case 1:
        cells.push_back(CypherValue::floating(i * 0.25));
        break;
      case 2:
        cells.push_back(CypherValue::string("cell " + std::to_string(i)));
        break;
      default:
        cells.push_back(CypherValue::boolean(i % 8 == 3));
    }
  }
  const bool write = state.range(0) == 1;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const CypherValue& v : cells) {
      JsonValue j = value_to_json(v);
      if (write) lumivale::cypher::functions::write_json(out, j);
      benchmark::DoNotOptimize(j);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells.size()));
}
BENCHMARK(BM_ValueToJson)->Arg(0)->Arg(1);

// One exact lookup in Studio's table: every record's path in turn (0), or each path with a byte
// more, which misses (1).
void BM_StudioFileLookup(benchmark::State& state) {
  const StudioFiles& files = StudioFiles::embedded();
  std::vector<std::string> paths;
  std::size_t stored = 0;
  for (const StudioFile& f : files.all()) {
    paths.emplace_back(f.path);
    if (state.range(0) == 1) paths.back() += 'x';
    stored += f.contents.size();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const StudioFile* f = files.get(paths[i]);
    benchmark::DoNotOptimize(f);
    if (++i == paths.size()) i = 0;
  }
  state.counters["records"] = static_cast<double>(paths.size());
  state.counters["stored_bytes"] = static_cast<double>(stored);
}
BENCHMARK(BM_StudioFileLookup)->Arg(0)->Arg(1);

// The fallback's whole answer for a path: the entry page (0), a module (1), a client-side route
// that falls back to the entry page (2); headers built and the body copied.
void BM_StudioAnswer(benchmark::State& state) {
  const char* const paths[] = {"/", "/app.js", "/graph/view/3"};
  const char* path = paths[state.range(0)];
  for (auto _ : state) {
    HttpResponse r = studio_answer(StudioFiles::embedded(), path);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StudioAnswer)->DenseRange(0, 2);

}  // namespace

namespace {

// "tools/list" as the endpoint answers it, without a connection: decode, catalogue, JSON text.
void BM_McpToolsList(benchmark::State& state) {
  asio::io_context io;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  for (auto _ : state) {
    auto answer = asio::co_spawn(io, mcp::mcp_post(bench_state(), body), asio::use_future);
    io.restart();
    io.run();
    HttpResponse r = answer.get();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_McpToolsList);

// "tools/call" of query with RETURN 1, one kept-alive connection per thread.
void BM_McpQueryThroughput(benchmark::State& state) {
  QueryClient c(empty_query_server().port());
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query","arguments":{"cypher":"RETURN 1"}}})";
  for (auto _ : state) {
    if (c.post(body, "/api/mcp") != 200) state.SkipWithError("expected 200");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_McpQueryThroughput)->Threads(16)->UseRealTime()->MinTime(2.0);

// search_nodes on an indexed label and property over 1,000,000 nodes, one match.
void BM_McpSearchIndexed(benchmark::State& state) {
  QueryClient c(million_query_server().port());
  if (state.thread_index() == 0) {
    c.post(R"j({"query":"CREATE INDEX row_i IF NOT EXISTS FOR (n:Row) ON (n.i)"})j");
  }
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_nodes","arguments":{"label":"Row","property":"i","value":123456}}})";
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (c.post(body, "/api/mcp") != 200 || c.body().find(R"(\"count\": 1)") == std::string::npos) {
      state.SkipWithError("expected one node");
    }
    us.push_back(micros_since(t));
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_McpSearchIndexed)->UseRealTime()->MinTime(2.0);

// The databases tool over the default database.
void BM_McpDatabases(benchmark::State& state) {
  QueryClient c(empty_query_server().port());
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"databases"}})";
  for (auto _ : state) {
    if (c.post(body, "/api/mcp") != 200) state.SkipWithError("expected 200");
  }
}
BENCHMARK(BM_McpDatabases)->UseRealTime();

// The databases tool's own work over 100 databases of 10 nodes each: listing, one read
// transaction and two counts per database, the pretty text.
void BM_McpDatabasesHundred(benchmark::State& state) {
  namespace reg = lumivale::server::registry;
  reg::DatabaseMap databases;
  for (int i = 0; i < 100; ++i) {
    lumivale::core::GraphStore graph;
    for (int n = 0; n < 10; ++n) graph.create_node({"N"}, {});
    databases.emplace("db" + std::to_string(i),
                      std::make_shared<reg::DatabaseHandle>(
                          std::make_shared<lumivale::core::SharedGraph>(std::move(graph)), false));
  }
  const auto registry = std::make_shared<reg::DatabaseRegistry>(
      "db0", std::nullopt, std::nullopt, std::move(databases), reg::AliasMap{});
  for (auto _ : state) {
    mcp::ToolOutcome o = mcp::mcp_databases_tool(*registry);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_McpDatabasesHundred);

// The database routes in process: the list over 100 databases, and an ?async=true answer (the
// unload it starts is refused by the registry, so every round finds the permit free again).
void BM_DatabaseRoutes(benchmark::State& state) {
  namespace reg = lumivale::server::registry;
  reg::DatabaseMap databases;
  for (int i = 0; i < 100; ++i) {
    databases.emplace("db" + std::to_string(i),
                      std::make_shared<reg::DatabaseHandle>(
                          std::make_shared<lumivale::core::SharedGraph>(lumivale::core::GraphStore{}),
                          false));
  }
  HttpState s = bench_state();
  s.registry = std::make_shared<reg::DatabaseRegistry>("db0", std::nullopt, std::nullopt,
                                                       std::move(databases), reg::AliasMap{});
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  const bool async = state.range(0) == 1;
  HttpRequest r = async ? head("POST", "/api/databases/db0/unload?async=true", {{"x-api-key", kKey}})
                        : head("GET", "/api/databases", {{"x-api-key", kKey}});
  const int expected = async ? 202 : 200;
  std::vector<double> us;
  for (auto _ : state) {
    while (async && s.db_op_guard->in_use()) std::this_thread::yield();
    const Clock::time_point t = Clock::now();
    HttpResponse answer = asio::co_spawn(io, router->handle(r), asio::use_future).get();
    us.push_back(micros_since(t));
    if (answer.status != expected) state.SkipWithError("unexpected status");
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  work.reset();
  runner.join();
  while (s.db_op_guard->in_use()) std::this_thread::yield();
}
BENCHMARK(BM_DatabaseRoutes)->Arg(0)->Arg(1)->UseRealTime();

// The routes that touch the data directory, on a real one: creating a database (its empty file
// written), listing 1,000 files, loading a 1,000,000-node file (against opening it directly) and
// renaming. Figures are p50 microseconds of the route, run in process.
struct DataDirBench {
  DataDirBench() {
    dir = std::filesystem::temp_directory_path() /
          ("lumivale-http-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    state = bench_state();
    state.registry =
        lumivale::server::registry::open_databases(dir, "main", std::nullopt).registry;
    router = build_router(state);
    runner = std::thread([this] { io.run(); });
  }
  ~DataDirBench() {
    work.reset();
    runner.join();
    state.registry.reset();
    std::filesystem::remove_all(dir);
  }
  HttpResponse call(const char* method, const std::string& target, std::string body = {}) {
    HttpRequest r = head(method, target.c_str(), {{"x-api-key", kKey}});
    if (!body.empty()) {
      r.headers.emplace_back("content-type", "application/json");
      r.body = std::move(body);
    }
    return asio::co_spawn(io, router->handle(r), asio::use_future).get();
  }
  static inline int serial = 0;
  std::filesystem::path dir;
  HttpState state;
  std::shared_ptr<const Router> router;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runner;
};

void BM_CreateDatabase(benchmark::State& state) {
  DataDirBench b;
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const std::string body = R"({"name":"db)" + std::to_string(i++) + R"("})";
    const Clock::time_point t = Clock::now();
    const HttpResponse answer = b.call("POST", "/api/databases", body);
    us.push_back(micros_since(t));
    if (answer.status != 200) state.SkipWithError("unexpected status");
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_CreateDatabase)->Iterations(200)->UseRealTime();

void BM_ListFiles(benchmark::State& state) {
  DataDirBench b;
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(b.dir / ("f" + std::to_string(i) + (i % 2 ? ".lmvb" : ".lmvm"))) << "x";
  }
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    const HttpResponse answer = b.call("GET", "/api/files");
    us.push_back(micros_since(t));
    if (answer.status != 200) state.SkipWithError("unexpected status");
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_ListFiles)->UseRealTime();

// Arg 0: core::open_database_file on the file; 1: the HTTP load route (then unloaded, untimed).
void BM_LoadMillionNodes(benchmark::State& state) {
  DataDirBench b;
  const std::filesystem::path file = b.dir / "big.lmvb";
  {
    auto db = lumivale::core::open_database_file(file, false);
    lumivale::core::WriteTx tx = db->shared().begin_write();
    for (int i = 0; i < 1000000; ++i) {
      tx.create_node({"N"}, {{"i", lumivale::core::PropertyValue(std::int64_t{i})}});
    }
    tx.commit();
    db->checkpoint();
  }
  const bool http = state.range(0) == 1;
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (http) {
      const HttpResponse answer =
          b.call("POST", "/api/databases/load", R"({"name":"big","file":"big.lmvb"})");
      us.push_back(micros_since(t));
      if (answer.status != 200) state.SkipWithError("unexpected status");
      state.PauseTiming();
      b.call("POST", "/api/databases/big/unload");
      state.ResumeTiming();
    } else {
      auto db = lumivale::core::open_database_file(file, false);
      us.push_back(micros_since(t));
      state.PauseTiming();
      db.reset();
      state.ResumeTiming();
    }
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_LoadMillionNodes)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime();

// A rename of a database holding 100,000 nodes, back and forth.
void BM_RenameDatabase(benchmark::State& state) {
  DataDirBench b;
  if (b.call("POST", "/api/databases", R"({"name":"a"})").status != 200) {
    state.SkipWithError("create failed");
    return;
  }
  {
    auto handle = b.state.registry->get("a");
    lumivale::core::WriteTx tx = handle->graph().begin_write();
    for (int i = 0; i < 100000; ++i) tx.create_node({"N"}, {});
    tx.commit();
  }
  std::vector<double> us;
  bool at_a = true;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    const HttpResponse answer = b.call("POST", at_a ? "/api/databases/a/rename"
                                                    : "/api/databases/b/rename",
                                       at_a ? R"({"name":"b"})" : R"({"name":"a"})");
    us.push_back(micros_since(t));
    if (answer.status != 200) state.SkipWithError("unexpected status");
    at_a = !at_a;
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_RenameDatabase)->Iterations(20)->UseRealTime();

// One WebSocket connection to /ws, read and written synchronously.
class WsClient {
 public:
  explicit WsClient(unsigned short port) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", std::string("/ws?token=") + kKey);
    ws_.text(true);
    ws_.read_message_max(std::size_t{64} << 20);
  }
  void send(const std::string& message) { ws_.write(asio::buffer(message)); }
  // The next message's text.
  std::string_view next() {
    buffer_.clear();
    ws_.read(buffer_);
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }
  // Reads the replies of one request; the number of result messages, or -1 after an error.
  std::int64_t replies() {
    for (std::int64_t results = 0;; ++results) {
      const std::string_view m = next();
      if (m.find(R"("type":"result")") != std::string_view::npos) continue;
      return m.find(R"("type":"complete")") != std::string_view::npos ? results : -1;
    }
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

// Request-to-complete round trips of RETURN 1, one connection per thread.
void BM_WebSocketReturn1(benchmark::State& state) {
  WsClient c(empty_query_server().port());
  const std::string request = R"({"type":"query","id":"q","query":"RETURN 1"})";
  for (auto _ : state) {
    c.send(request);
    if (c.replies() != 1) state.SkipWithError("expected one row");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebSocketReturn1)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

// One connection receiving the million result messages of one statement: items are messages.
void BM_WebSocketMillionRows(benchmark::State& state) {
  WsClient c(empty_query_server().port());
  const std::string request =
      R"({"type":"query","id":"m","query":"UNWIND range(1, 1000000) AS x RETURN x"})";
  std::int64_t messages = 0;
  for (auto _ : state) {
    c.send(request);
    const std::int64_t rows = c.replies();
    if (rows != 1000000) state.SkipWithError("expected a million rows");
    messages += rows + 1;
  }
  state.SetItemsProcessed(messages);
}
BENCHMARK(BM_WebSocketMillionRows)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  std::int64_t resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// Ten million rows produced lazily, taken by a reader that pauses 1 ms every 2,000 messages;
// "rss_growth_MiB" is the most the process's resident memory grew over its size before the
// statement, sampled every 100,000 messages (server and client share the process).
void BM_WebSocketSlowReaderMemory(benchmark::State& state) {
  WsClient c(empty_query_server().port());
  const std::string request =
      R"({"type":"query","id":"s","query":"UNWIND range(1, 3163) AS a UNWIND range(1, 3163) AS b RETURN a * b AS x"})";
  std::int64_t growth = 0;
  for (auto _ : state) {
    const std::int64_t before = resident_bytes();
    c.send(request);
    std::int64_t results = 0;
    for (;;) {
      const std::string_view m = c.next();
      if (m.find(R"("type":"result")") == std::string_view::npos) break;
      if (++results % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (results % 100000 == 0) growth = std::max(growth, resident_bytes() - before);
    }
    if (results != 3163LL * 3163LL) state.SkipWithError("expected every row");
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
}
BENCHMARK(BM_WebSocketSlowReaderMemory)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// ---- The HTTP core under load: preflights and 401s over 16 connections, 100 HTTP/2 streams at
// once, TLS handshakes, and the memory of 10,000 idle kept-alive connections. ----

// An in-process server without databases (the answers here never reach one), with as many I/O
// threads as the real server takes, and optionally TLS from a certificate made by openssl.
class CoreServer {
 public:
  explicit CoreServer(bool tls) {
    const unsigned io_count =
        std::max(2u, std::min(std::max(1u, std::thread::hardware_concurrency()), 8u));
    for (unsigned i = 0; i < io_count; ++i) threads_.emplace_back([this] { io_.run(); });
    auto acceptor =
        asio::co_spawn(io_, bind_http_listener(io_.get_executor(), "127.0.0.1:0"), asio::use_future)
            .get();
    port_ = acceptor->local_endpoint().port();
    auto args = HttpServerArgs::make(nullptr, nullptr, "127.0.0.1:0");
    args.api_key = kKey;
    // The idle connections below come from one address and never log on: the door lets them all
    // stay, as the memory of each is what is measured.
    args.limits.max_connections = 12000;
    args.limits.max_connections_per_peer = 12000;
    args.limits.max_waiting = 12000;
    args.limits.max_waiting_per_network = 12000;
    args.limits.max_waiting_per_address = 12000;
    if (tls) {
      char dir[] = "/tmp/lumivale-http-bench-XXXXXX";
      if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
      const std::string d = dir;
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
          "-subj /CN=localhost -keyout " + d + "/key.pem -out " + d + "/cert.pem 2>/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
      auto config = lumivale::server::startup::load_tls_config(d + "/cert.pem", d + "/key.pem");
      offer_http_alpn(*config);
      std::system(("rm -rf " + d).c_str());
      args = std::move(args).with_tls(config);
    }
    server_ = std::make_shared<HttpServer>(std::move(args), acceptor);
    asio::co_spawn(acceptor->get_executor(), start_http_server(server_), asio::detached);
  }
  ~CoreServer() {
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

CoreServer& plain_core_server() {
  static CoreServer server(false);
  return server;
}

// Preflights (OPTIONS with an origin) and answers without a key (401), alternately, on one
// kept-alive HTTP/1.1 connection per thread; items are answers.
void BM_Http1PreflightsAndRefusals(benchmark::State& state) {
  const unsigned short port = plain_core_server().port();
  asio::io_context io;
  beast::tcp_stream client(io);
  client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  client.socket().set_option(asio::ip::tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> preflight{bhttp::verb::options, "/api/query", 11};
  preflight.set(bhttp::field::host, "127.0.0.1");
  preflight.set(bhttp::field::origin, "http://example.test");
  preflight.set(bhttp::field::access_control_request_method, "POST");
  bhttp::request<bhttp::empty_body> refused{bhttp::verb::post, "/api/query", 11};
  refused.set(bhttp::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    if (odd) {
      bhttp::write(client, preflight);
    } else {
      bhttp::write(client, refused);
    }
    bhttp::response<bhttp::string_body> res;
    bhttp::read(client, buffer, res);
    if (res.result_int() != (odd ? 200 : 401)) state.SkipWithError("unexpected status");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Http1PreflightsAndRefusals)->Threads(16)->UseRealTime()->MinTime(2.0);

std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                     std::string_view payload) {
  std::string f;
  const std::size_t n = payload.size();
  f += static_cast<char>((n >> 16) & 0xff);
  f += static_cast<char>((n >> 8) & 0xff);
  f += static_cast<char>(n & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  f += static_cast<char>((stream >> 24) & 0x7f);
  f += static_cast<char>((stream >> 16) & 0xff);
  f += static_cast<char>((stream >> 8) & 0xff);
  f += static_cast<char>(stream & 0xff);
  f.append(payload);
  return f;
}

// 100 requests without a key (401) sent at once as 100 streams of one HTTP/2 connection, then
// their answers read; items are answers. The client is raw frames: static-table HPACK, the
// settings acknowledged, the connection window given back after every round.
void BM_Http2HundredStreams(benchmark::State& state) {
  const unsigned short port = plain_core_server().port();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(asio::ip::tcp::no_delay(true));
  asio::write(socket, asio::buffer(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                                   h2_frame(4, 0, 0, "")));
  // :method POST, :scheme http, :path "/api/query", :authority "127.0.0.1".
  const std::string block = std::string("\x83\x86\x04\x0a/api/query\x01\x09" "127.0.0.1", 25);
  std::vector<std::uint8_t> in(1 << 16);
  std::size_t have = 0;
  std::uint32_t next_stream = 1;
  for (auto _ : state) {
    std::string out;
    for (int i = 0; i < 100; ++i) {
      out += h2_frame(1, 0x5, next_stream, block);
      next_stream += 2;
    }
    asio::write(socket, asio::buffer(out));
    int ended = 0;
    std::uint32_t data = 0;
    std::string replies;
    while (ended < 100) {
      if (have >= 9) {
        const std::size_t length = (std::size_t{in[0]} << 16) | (std::size_t{in[1]} << 8) | in[2];
        if (have >= 9 + length) {
          const std::uint8_t type = in[3];
          const std::uint8_t flags = in[4];
          if (type == 4 && !(flags & 1)) replies += h2_frame(4, 1, 0, "");
          if (type == 7) {
            state.SkipWithError("GOAWAY");
            return;
          }
          if (type == 0) data += static_cast<std::uint32_t>(length);
          if ((type == 0 || type == 1) && (flags & 1)) ++ended;
          std::memmove(in.data(), in.data() + 9 + length, have - 9 - length);
          have -= 9 + length;
          continue;
        }
      }
      have += socket.read_some(asio::buffer(in.data() + have, in.size() - have));
    }
    if (data > 0) {
      const char increment[4] = {static_cast<char>((data >> 24) & 0x7f),
                                 static_cast<char>((data >> 16) & 0xff),
                                 static_cast<char>((data >> 8) & 0xff),
                                 static_cast<char>(data & 0xff)};
      replies += h2_frame(8, 0, 0, std::string_view(increment, 4));
    }
    if (!replies.empty()) asio::write(socket, asio::buffer(replies));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_Http2HundredStreams)->UseRealTime()->MinTime(2.0);

// A new TLS connection per iteration: TCP connect, the TLS handshake (P-256 certificate, HTTP/1.1
// by ALPN's absence) and the first answer (401).
void BM_TlsHandshakeAndFirstAnswer(benchmark::State& state) {
  static CoreServer server(true);
  asio::io_context io;
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.set_verify_mode(asio::ssl::verify_none);
  bhttp::request<bhttp::empty_body> refused{bhttp::verb::post, "/api/query", 11};
  refused.set(bhttp::field::host, "localhost");
  for (auto _ : state) {
    beast::ssl_stream<beast::tcp_stream> client(io, client_tls);
    beast::get_lowest_layer(client).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    client.handshake(asio::ssl::stream_base::client);
    bhttp::write(client, refused);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(client, buffer, res);
    if (res.result_int() != 401) state.SkipWithError("expected 401");
    boost::system::error_code ignored;
    beast::get_lowest_layer(client).socket().close(ignored);
  }
}
BENCHMARK(BM_TlsHandshakeAndFirstAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The server's resident memory for 10,000 kept-alive connections that each had one answer and now
// wait. The clients are a child process (one process could not hold both ends' descriptors);
// "server_MiB" is the growth of this process between before and after they connected.
void BM_TenThousandIdleConnections(benchmark::State& state) {
  constexpr int kConnections = 10000;
  const unsigned short port = plain_core_server().port();
  for (auto _ : state) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const std::string request = "GET /api/ready HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::int64_t before = resident_bytes();
    const pid_t child = fork();
    if (child == 0) {
      // Only system calls from here: the parent's other threads do not exist in the child.
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char answer[4096];
      int opened = 0;
      for (int i = 0; i < kConnections; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
        if (read(fd, answer, sizeof answer) <= 0) break;
        ++opened;
      }
      const char done = opened == kConnections ? 1 : 0;
      (void)!write(ready[1], &done, 1);
      char go;
      (void)!read(release[0], &go, 1);
      _exit(0);
    }
    char done = 0;
    if (read(ready[0], &done, 1) != 1 || done != 1) state.SkipWithError("connections failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t after = resident_bytes();
    (void)!write(release[1], &done, 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    state.counters["server_MiB"] = static_cast<double>(after - before) / (1 << 20);
    // Give the server time to see the closes before the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
BENCHMARK(BM_TenThousandIdleConnections)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
