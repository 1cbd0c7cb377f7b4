// The background-task table: one creation (with its expiry pass) and one look-up on a table that
// already holds 10,000 finished tasks of the last hour (the new ones stay running).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/http/tasks/task_table.h"

namespace {

using lumivale::server::http::TaskTable;

void BM_CreateAndGetAmongFinished(benchmark::State& state) {
  TaskTable tasks;
  lumivale::cypher::functions::JsonValue ok;
  for (int i = 0; i < 10'000; ++i) tasks.complete(tasks.create("save"), ok);
  for (auto _ : state) {
    const std::string id = tasks.create("save");
    benchmark::DoNotOptimize(tasks.get(id));
  }
}
BENCHMARK(BM_CreateAndGetAmongFinished)->Iterations(5'000)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
