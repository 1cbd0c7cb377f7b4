// The script import's statement loop in process on an in-memory database (no redo log): 100,000
// lines `CREATE (:P {id: N, name: 'pN'})`, each its own transaction, all sharing one plan; and
// the splitting of a 1,000,000-line script alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tx/shared_graph.h"
#include "cypher/lexer/split_statements.h"
#include "server/asio.h"
#include "server/http/routes/import_route.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale;

std::string create_script(int lines) {
  std::string script;
  script.reserve(static_cast<std::size_t>(lines) * 40);
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    script += "CREATE (:P {id: " + n + ", name: 'p" + n + "'});\n";
  }
  return script;
}

void BM_ImportCreateLines(benchmark::State& state) {
  const std::string script = create_script(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = server::registry::DatabaseRegistry::in_memory(
        "main", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
    auto handle = registry->default_database();
    state.ResumeTiming();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, server::http::run_import_script(handle, cypher::split_statements(script), std::nullopt),
        boost::asio::use_future);
    io.run();
    const server::http::ImportOutcome outcome = done.get();
    if (outcome.executed != outcome.total_statements) state.SkipWithError("a statement failed");
    state.PauseTiming();
    registry.reset();
    handle.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportCreateLines)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitLines(benchmark::State& state) {
  const std::string script = create_script(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string_view> parts = cypher::split_statements(script);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(script.size()));
}
BENCHMARK(BM_SplitLines)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
