// Whole-node aggregations over a social graph's users, through a read transaction as a session
// runs them: counts, extremes and averages, a grouping by age with and without a filter on it, and
// a plain projection. The users are read from LUMI_NODES_CSV (id,age,name with an empty age for
// null) when it is set, else 100,000 are made here with ages 10..89 and one in eight null; the
// graph gets indexes on :User(id) and :User(age). BM_AgeRange compares the index range seek with
// the label scan for the users of at least an age (the second argument 1: the seek, 0: a scan, by
// hiding the property from the seek).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/session/session.h"

namespace lumivale {
namespace {

core::GraphStore load_users() {
  core::GraphStore graph;
  const char* path = std::getenv("LUMI_NODES_CSV");
  std::ifstream in(path != nullptr ? path : "");
  std::string line;
  if (in && std::getline(in, line)) {
    while (std::getline(in, line)) {
      const auto a = line.find(',');
      const auto b = line.find(',', a + 1);
      core::PropertyMap props{{"id", std::stoll(line.substr(0, a))}, {"name", line.substr(b + 1)}};
      if (b > a + 1) props.emplace("age", std::stoll(line.substr(a + 1, b - a - 1)));
      graph.create_node({"User"}, std::move(props));
    }
  } else {
    std::uint64_t state = 7;
    for (std::int64_t i = 1; i <= 100000; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      core::PropertyMap props{{"id", i}, {"name", "user" + std::to_string(i)}};
      if ((state >> 33) % 8 != 0) {
        props.emplace("age", static_cast<std::int64_t>(10 + (state >> 40) % 80));
      }
      graph.create_node({"User"}, std::move(props));
    }
  }
  const cypher::session::ParameterMap none;
  cypher::session::execute_query(graph, "CREATE INDEX FOR (u:User) ON (u.id)", none);
  cypher::session::execute_query(graph, "CREATE INDEX FOR (u:User) ON (u.age)", none);
  return graph;
}

core::SharedGraph& users() {
  static core::SharedGraph shared(load_users());
  return shared;
}

void run(benchmark::State& state, const std::string& query) {
  core::SharedGraph& shared = users();
  const cypher::session::ParameterMap none;
  std::size_t rows = 0;
  for (auto _ : state) {
    core::ReadTx tx = shared.begin_read();
    rows = cypher::session::execute_query(tx, query, none).records.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Count(benchmark::State& state) { run(state, "MATCH (n) RETURN count(n), count(n.age)"); }
BENCHMARK(BM_Count)->Unit(benchmark::kMicrosecond);

void BM_MinMaxAvg(benchmark::State& state) {
  run(state, "MATCH (n) RETURN min(n.age), max(n.age), avg(n.age)");
}
BENCHMARK(BM_MinMaxAvg)->Unit(benchmark::kMicrosecond);

void BM_GroupByAge(benchmark::State& state) { run(state, "MATCH (n:User) RETURN n.age, count(*)"); }
BENCHMARK(BM_GroupByAge)->Unit(benchmark::kMicrosecond);

void BM_AggregateWithFilter(benchmark::State& state) {
  run(state, "MATCH (n:User) WHERE n.age >= 18 RETURN n.age, count(*)");
}
BENCHMARK(BM_AggregateWithFilter)->Unit(benchmark::kMicrosecond);

void BM_ScanProject(benchmark::State& state) { run(state, "MATCH (n:User) RETURN n.age, n.name"); }
BENCHMARK(BM_ScanProject)->Unit(benchmark::kMicrosecond);

// Users of at least the given age (on the generated graph, 70: 1.2 % of the users, 60: 3.5 %,
// 50: 6.8 %, 45: 9.7 %, 40: 14 %, 30: 31 %, 18: 79 %).
void BM_AgeRange(benchmark::State& state) {
  const std::string property = state.range(1) != 0 ? "n.age" : "(n.age + 0)";
  run(state, "MATCH (n:User) WHERE " + property + " >= " + std::to_string(state.range(0)) +
                 " RETURN n.name");
}
BENCHMARK(BM_AgeRange)
    ->ArgsProduct({{70, 60, 50, 45, 40, 30, 18}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale
