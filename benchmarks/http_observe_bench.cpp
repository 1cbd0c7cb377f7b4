// The observability routes in process, answer time through the router (key check, handler,
// serialisation): /metrics and /api/health over 100 databases of 10,000 nodes each, /api/ready,
// /api/schema over 1,000,000 nodes whose 20 property keys all occur in the first 1,000 nodes, and
// /api/openapi.json.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/asio.h"
#include "server/http/router.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
namespace reg = lumivale::server::registry;
using lumivale::core::GraphStore;
using lumivale::core::PropertyMap;
using lumivale::core::PropertyValue;
using lumivale::core::SharedGraph;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

std::shared_ptr<reg::DatabaseHandle> handle_of(GraphStore graph) {
  return std::make_shared<reg::DatabaseHandle>(std::make_shared<SharedGraph>(std::move(graph)),
                                               false);
}

// 100 databases of 10,000 nodes, each node with one property.
const std::shared_ptr<reg::DatabaseRegistry>& hundred_databases() {
  static const auto registry = [] {
    reg::DatabaseMap databases;
    for (int d = 0; d < 100; ++d) {
      GraphStore graph;
      for (std::int64_t n = 0; n < 10000; ++n) {
        PropertyMap p;
        p["i"] = PropertyValue(n);
        graph.create_node({"N"}, std::move(p));
      }
      databases.emplace("db" + std::to_string(d), handle_of(std::move(graph)));
    }
    return std::make_shared<reg::DatabaseRegistry>("db0", std::nullopt, std::nullopt,
                                                   std::move(databases), reg::AliasMap{});
  }();
  return registry;
}

// 1,000,000 nodes over 5 labels; node n carries key k(n mod 20) and k0, so the first 1,000 nodes
// hold every key.
const std::shared_ptr<reg::DatabaseRegistry>& million_nodes() {
  static const auto registry = [] {
    GraphStore graph;
    const std::string labels[] = {"A", "B", "C", "D", "E"};
    for (std::int64_t n = 0; n < 1000000; ++n) {
      PropertyMap p;
      p["k0"] = PropertyValue(n);
      p["k" + std::to_string(n % 20)] = PropertyValue(std::string("v"));
      graph.create_node({labels[n % 5]}, std::move(p));
    }
    reg::DatabaseMap databases;
    databases.emplace("big", handle_of(std::move(graph)));
    return std::make_shared<reg::DatabaseRegistry>("big", std::nullopt, std::nullopt,
                                                   std::move(databases), reg::AliasMap{});
  }();
  return registry;
}

void answer_loop(benchmark::State& state, std::shared_ptr<reg::DatabaseRegistry> registry,
                 const char* target) {
  HttpState s;
  s.api_key = kKey;
  s.registry = std::move(registry);
  s.started_at = std::chrono::steady_clock::now();
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  HttpRequest r;
  r.method = "GET";
  split_target(target, r.path, r.query);
  r.headers = {{"x-api-key", kKey}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    HttpResponse answer = asio::co_spawn(io, router->handle(r), asio::use_future).get();
    if (answer.status != 200) state.SkipWithError("expected 200");
    bytes = answer.body.size();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  work.reset();
  runner.join();
}

void BM_Metrics(benchmark::State& state) { answer_loop(state, hundred_databases(), "/metrics"); }
BENCHMARK(BM_Metrics)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Health(benchmark::State& state) { answer_loop(state, hundred_databases(), "/api/health"); }
BENCHMARK(BM_Health)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Ready(benchmark::State& state) { answer_loop(state, hundred_databases(), "/api/ready"); }
BENCHMARK(BM_Ready)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Schema(benchmark::State& state) { answer_loop(state, million_nodes(), "/api/schema"); }
BENCHMARK(BM_Schema)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenapiJson(benchmark::State& state) {
  answer_loop(state, hundred_databases(), "/api/openapi.json");
}
BENCHMARK(BM_OpenapiJson)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
