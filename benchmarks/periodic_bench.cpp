// Periodic jobs and triggers: registering and listing 1,000 jobs, the processor time of 1,000
// waiting jobs, the active-trigger test every writing statement makes, listing 100 triggers, and a
// writing statement with and without triggers of other databases.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "core/graph/graph_store.h"
#include "cypher/apoc_base/trigger_registry.h"
#include "apoc/periodic/scheduler.h"
#include "libraries/register_libraries.h"
#include "cypher/session/session.h"
#include "cypher/session/write_query_hook.h"

namespace {

using namespace lumivale;
using namespace lumivale::cypher;

std::string job_name(int i) { return "job" + std::to_string(10000 + i); }

void clear_triggers() {
  for (const char* db : {"", "db", "other"}) apoc_trigger::take_all_triggers(db);
}

void add_triggers(int n, const char* database) {
  for (int i = 0; i < n; ++i) {
    apoc_trigger::Trigger t;
    t.name = "t" + std::to_string(i);
    t.query = "UNWIND $createdNodes AS n SET n.seen = true";
    t.database = database;
    t.selector.emplace("phase", CypherValue::string("after"));
    apoc_trigger::add_trigger(std::move(t));
  }
}

// Registering 1,000 jobs and listing them (target: under 5 ms together).
void BM_RegisterAndList1000Jobs(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 999; i >= 0; --i) lumivale::apoc::scheduler::register_job(job_name(i), 0, 0);
    benchmark::DoNotOptimize(lumivale::apoc::scheduler::list_jobs());
    state.PauseTiming();
    lumivale::apoc::scheduler::reset_for_testing();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterAndList1000Jobs)->Unit(benchmark::kMillisecond);

// The processor time 1,000 jobs waiting out a long delay take, as a share of one core (target:
// under 1%).
void BM_ThousandWaitingJobs(benchmark::State& state) {
  session::replace_write_query_hook_for_testing(
      [](const session::WriteQueryRequest&) -> std::optional<std::string> { return std::nullopt; });
  core::GraphStore graph;
  for (int i = 0; i < 1000; ++i) {
    lumivale::apoc::scheduler::submit_job(graph, job_name(i), "RETURN 1", 1'000'000, 0);
  }
  double share = 0;
  for (auto _ : state) {
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    share = cpu / wall;
  }
  state.counters["core_percent"] = share * 100;
  lumivale::apoc::scheduler::reset_for_testing();
  session::replace_write_query_hook_for_testing(nullptr);
}
BENCHMARK(BM_ThousandWaitingJobs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The test before every writing statement (target: under 50 ns): no trigger anywhere, and 100
// triggers of another database.
void BM_AnyActiveTrigger(benchmark::State& state) {
  clear_triggers();
  if (state.range(0) > 0) add_triggers(static_cast<int>(state.range(0)), "other");
  for (auto _ : state) benchmark::DoNotOptimize(apoc_trigger::any_active_trigger("db"));
  clear_triggers();
}
BENCHMARK(BM_AnyActiveTrigger)->Arg(0)->Arg(100);

// Listing 100 triggers of the database (target: under 50 µs).
void BM_List100Triggers(benchmark::State& state) {
  clear_triggers();
  add_triggers(100, "db");
  for (auto _ : state) benchmark::DoNotOptimize(apoc_trigger::list_triggers("db"));
  clear_triggers();
}
BENCHMARK(BM_List100Triggers)->Unit(benchmark::kMicrosecond);

// A writing statement of a database without triggers: none anywhere (0), or 100 of another
// database (100). The two should not differ measurably.
void BM_WriteWithoutOwnTriggers(benchmark::State& state) {
  libraries::register_libraries();
  clear_triggers();
  if (state.range(0) > 0) add_triggers(static_cast<int>(state.range(0)), "other");
  session::set_session_database("db");
  core::GraphStore graph;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_query(graph, "CREATE (:X {k: 1})", {}));
  }
  session::set_session_database(std::nullopt);
  clear_triggers();
}
BENCHMARK(BM_WriteWithoutOwnTriggers)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
