// What listing a statement among the running ones costs it: one registration and its release,
// from one thread and from many at once (the registry's shards keep them apart).
#include <benchmark/benchmark.h>

#include <string>

#include "cypher/eval/running_statements.h"

namespace {

using lumivale::cypher::eval::register_statement;

void BM_RegisterAndRelease(benchmark::State& state) {
  const std::string text = "MATCH (n:Person {id: $id}) RETURN n.name AS name";
  for (auto _ : state) {
    auto entry = register_statement(text, "reader", false, "neo4j");
    benchmark::DoNotOptimize(entry.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterAndRelease)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
