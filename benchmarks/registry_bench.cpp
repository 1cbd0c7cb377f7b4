// Registry hot paths: the lookup every request makes, plan-cache hits, the write decision, the
// alias file and the bookmark check.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/shared_graph.h"
#include "cypher/session/plan_cache.h"
#include "cypher/session/session.h"
#include "platform/random.h"
#include "server/grpc/bookmark_check.h"
#include "server/registry/bookmarks.h"
#include "server/registry/classify.h"
#include "server/registry/database_registry.h"

namespace reg = lumivale::server::registry;
namespace core = lumivale::core;

namespace {

// Sixteen databases, each with an alias; thread i looks up database i.
std::shared_ptr<reg::DatabaseRegistry> lookup_registry() {
  static auto registry = [] {
    reg::DatabaseMap databases;
    reg::AliasMap aliases;
    for (int i = 0; i < 16; ++i) {
      databases.emplace("db" + std::to_string(i),
                        std::make_shared<reg::DatabaseHandle>(
                            std::make_shared<core::SharedGraph>(core::GraphStore()), false));
      aliases.emplace("alias" + std::to_string(i), "db" + std::to_string(i));
    }
    return std::make_shared<reg::DatabaseRegistry>("db0", std::nullopt, std::nullopt,
                                                   std::move(databases), std::move(aliases));
  }();
  return registry;
}

void BM_RegistryGetByName(benchmark::State& state) {
  auto registry = lookup_registry();
  const std::string name = "db" + std::to_string(state.thread_index() % 16);
  for (auto _ : state) benchmark::DoNotOptimize(registry->get(name));
  // Summed over the threads: the aggregate lookup rate.
  state.counters["lookups"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegistryGetByName)->Threads(1)->Threads(16)->UseRealTime();

void BM_RegistryGetByAlias(benchmark::State& state) {
  auto registry = lookup_registry();
  const std::string name = "alias" + std::to_string(state.thread_index() % 16);
  for (auto _ : state) benchmark::DoNotOptimize(registry->get(name));
  state.counters["lookups"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegistryGetByAlias)->Threads(1)->Threads(16)->UseRealTime();

// All threads on the default database: one shared handle's reference count.
void BM_RegistryGetDefaultShared(benchmark::State& state) {
  auto registry = lookup_registry();
  for (auto _ : state) benchmark::DoNotOptimize(registry->get("db0"));
  state.counters["lookups"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegistryGetDefaultShared)->Threads(1)->Threads(16)->UseRealTime();

std::string text_of_length(std::size_t length, std::uint64_t seed) {
  std::string text = "MATCH (n:Person) WHERE n.name = $__sp0 AND n.age > $__sp1 RETURN n.name /* " +
                     std::to_string(seed) + " */";
  while (text.size() < length) text += " ";
  text.resize(length);
  return text;
}

void BM_PlanCacheHit(benchmark::State& state) {
  lumivale::cypher::session::PlanCache cache;
  core::GraphStore graph;
  auto plan = std::make_shared<const lumivale::cypher::session::PreparedQuery>(
      lumivale::cypher::session::prepare_query(graph, "RETURN 1", {}));
  for (int i = 0; i < 1000; ++i) cache.insert(text_of_length(200, i), plan, 3);
  const std::string key = text_of_length(200, 500);
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(key, 3));
}
BENCHMARK(BM_PlanCacheHit);

void BM_IsWriteQueryNewText(benchmark::State& state) {
  // One buffer whose counter digits change every round: a text never seen before, already in
  // the processor's caches as a just-received statement would be.
  std::string text = text_of_length(300, 0);
  const std::size_t digits = text.find("/* ") + 3;
  std::uint64_t counter = 0;
  for (auto _ : state) {
    std::uint64_t n = ++counter;
    for (std::size_t i = 0; i < 16; ++i, n >>= 4) text[digits + i] = "0123456789abcdef"[n & 15];
    benchmark::DoNotOptimize(reg::is_write_query(text));
  }
}
BENCHMARK(BM_IsWriteQueryNewText);

void BM_IsWriteQueryThreadHit(benchmark::State& state) {
  const std::string text = text_of_length(300, 1);
  reg::is_write_query(text);
  for (auto _ : state) benchmark::DoNotOptimize(reg::is_write_query(text));
}
BENCHMARK(BM_IsWriteQueryThreadHit);

void BM_SaveAliases10000(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("lumivale-registry-bench-" + std::to_string(lumivale::platform::os_random_u64()));
  std::filesystem::create_directories(dir);
  reg::DatabaseMap databases;
  databases.emplace("main", std::make_shared<reg::DatabaseHandle>(
                                std::make_shared<core::SharedGraph>(core::GraphStore()), false));
  reg::AliasMap aliases;
  for (int i = 0; i < 10000; ++i) aliases.emplace("alias_" + std::to_string(i), "main");
  reg::DatabaseRegistry registry("main", dir, std::nullopt, std::move(databases),
                                 std::move(aliases));
  for (auto _ : state) registry.save_aliases();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAliases10000)->Unit(benchmark::kMillisecond);

void BM_CheckGrpcBookmarks10(benchmark::State& state) {
  core::SharedGraph graph{core::GraphStore()};
  graph.set_last_commit(core::HybridTimestamp{1'700'000'000'000, 9}.packed());
  std::vector<std::string> bookmarks;
  for (int i = 0; i < 10; ++i) {
    bookmarks.push_back(
        core::bookmark_text({1'699'999'999'000 + static_cast<std::uint64_t>(i), 3}));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(lumivale::server::grpc_api::check_grpc_bookmarks(bookmarks, graph));
}
BENCHMARK(BM_CheckGrpcBookmarks10);

}  // namespace
