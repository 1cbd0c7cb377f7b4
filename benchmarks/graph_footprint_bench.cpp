// Memory of a loaded graph: loads nodes.csv (id,age,name) and rels.csv (from,to) of the folder
// named by LUMIVALE_GRAPH_DIR through Cypher, with indexes on :User(id) and :User(age), and
// reports the resident size after the load, the store's memory estimate and the bytes of each of
// its structures. Run: LUMIVALE_GRAPH_DIR=/path/to/graph build/benchmarks/graph_footprint_bench
#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"
#include "platform/process.h"

namespace lumivale {
namespace {

void run_write(core::SharedGraph& shared, const std::string& query) {
  core::WriteTx tx = shared.begin_write();
  cypher::session::execute_query(tx, query, {});
  tx.commit();
  std::fprintf(stderr, "after %.40s: rss %.1f MB\n", query.c_str(),
               static_cast<double>(platform::process_resident_bytes()) / 1e6);
  mi_collect(true);
  std::fprintf(stderr, "   returned freed pages: rss %.1f MB\n",
               static_cast<double>(platform::process_resident_bytes()) / 1e6);
}

void BM_LoadedGraphFootprint(benchmark::State& state) {
  const std::optional<std::string> dir = platform::environment_variable("LUMIVALE_GRAPH_DIR");
  if (!dir) {
    state.SkipWithError("set LUMIVALE_GRAPH_DIR to a folder holding nodes.csv and rels.csv");
    return;
  }
  for (auto _ : state) {
    const std::uint64_t rss_before = platform::process_resident_bytes();
    std::fprintf(stderr, "before the load: rss %.1f MB\n", static_cast<double>(rss_before) / 1e6);
    core::SharedGraph shared{core::GraphStore()};
    run_write(shared, "LOAD CSV WITH HEADERS FROM 'file://" + *dir +
                          "/nodes.csv' AS r CREATE (:User {id: toInteger(r.id), age: "
                          "toInteger(r.age), name: r.name})");
    run_write(shared, "CREATE INDEX FOR (u:User) ON (u.id)");
    run_write(shared, "LOAD CSV WITH HEADERS FROM 'file://" + *dir +
                          "/rels.csv' AS r MATCH (a:User {id: toInteger(r.from)}), (b:User {id: "
                          "toInteger(r.to)}) CREATE (a)-[:Friend]->(b)");
    run_write(shared, "CREATE INDEX FOR (u:User) ON (u.age)");
    const std::uint64_t rss = platform::process_resident_bytes() - rss_before;
    mi_option_set(mi_option_decommit_delay, 0);
    mi_collect(true);
    const std::uint64_t rss_collected = platform::process_resident_bytes() - rss_before;
    const core::GraphStore& g = shared.graph();
    state.counters["rss_after_load_MB"] = static_cast<double>(rss) / 1e6;
    state.counters["rss_after_collect_MB"] = static_cast<double>(rss_collected) / 1e6;
    state.counters["estimate_MB"] = static_cast<double>(g.memory_estimate()) / 1e6;
    std::uint64_t total = 0;
    for (const core::GraphStore::MemoryPart& part : g.memory_breakdown()) {
      std::fprintf(stderr, "%-20s %10.1f MB\n", std::string(part.name).c_str(),
                   static_cast<double>(part.bytes) / 1e6);
      total += part.bytes;
    }
    std::fprintf(stderr, "%-20s %10.1f MB\n", "total", static_cast<double>(total) / 1e6);
    state.counters["breakdown_MB"] = static_cast<double>(total) / 1e6;
    // Leaves without freeing, so a heap profiler reports what the loaded graph holds as leaks.
    if (platform::environment_variable("LUMIVALE_FOOTPRINT_STATS")) mi_stats_print(nullptr);
    if (platform::environment_variable("LUMIVALE_FOOTPRINT_EXIT")) std::_Exit(0);
  }
}
BENCHMARK(BM_LoadedGraphFootprint)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lumivale
