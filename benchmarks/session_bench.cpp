// Session API, literal parameterisation, the function dispatcher and the value sort and
// DISTINCT primitives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/operators/pipeline_par_sort.h"
#include "cypher/parser/parse_query.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

void BM_ExecuteReturnOne(benchmark::State& state) {
  core::GraphStore graph;
  const session::ParameterMap params;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_query(graph, "RETURN 1 AS x", params));
  }
}
BENCHMARK(BM_ExecuteReturnOne);

std::string statement_300() {
  return "MATCH (n:Person)-[:KNOWS]->(m:Person) WHERE n.age > 30 AND n.name = 'Ann' AND "
         "m.score >= 2.5 AND m.city IN ['Oslo', 'Rome', 'Lima'] AND n.level <> 7 "
         "WITH n, m, n.age + 1 AS next "
         "RETURN n.name AS name, m.name AS friend, next, 'tag' AS t ORDER BY next DESC "
         "SKIP 5 LIMIT 10";
}

void BM_ParameterizeLiterals(benchmark::State& state) {
  const std::string text = statement_300();
  for (auto _ : state) benchmark::DoNotOptimize(session::parameterize_literals(text));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["literals"] =
      static_cast<double>(session::parameterize_literals(text).literals.size());
}
BENCHMARK(BM_ParameterizeLiterals);

void BM_ParameterizeLiteralsCachedHit(benchmark::State& state) {
  const std::string text = statement_300();
  session::parameterize_literals_cached(text);
  for (auto _ : state) benchmark::DoNotOptimize(session::parameterize_literals_cached(text));
}
BENCHMARK(BM_ParameterizeLiteralsCachedHit);

void BM_CallBuiltinSin(benchmark::State& state) {
  const CypherValue args[] = {CypherValue::floating(0.5)};
  for (auto _ : state) benchmark::DoNotOptimize(functions::call_builtin("sin", args));
}
BENCHMARK(BM_CallBuiltinSin);

void BM_SortMixedNumbers(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::vector<CypherValue> keys;
  for (int i = 0; i < 1'000'000; ++i) {
    keys.push_back(i % 2 ? CypherValue::integer(static_cast<std::int64_t>(rng() % 100000))
                         : CypherValue::floating(static_cast<double>(rng() % 100000) / 3));
  }
  for (auto _ : state) {
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return eval::compare_for_sort(keys[a], keys[b]) == eval::Ordering::Less;
    });
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_SortMixedNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ORDER BY pass of a pipeline over one-slot rows holding INTEGER and FLOAT keys alike.
void BM_SortRowsMixedNumbers(benchmark::State& state) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", frame::kGenericBindingKind);
  ast::ParsedStatement parsed = parser::parse_query("RETURN x");
  auto* query = parsed.statement.as<ast::RegularQuery>();
  std::vector<ast::SortItem> items;
  items.push_back(
      {std::move(query->single.final_part.return_clause->items.items.at(0).expr), true});
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> draws(1'000'000);
  for (auto& d : draws) d = rng() % 100000;
  std::vector<frame::Row> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows.clear();  // the last round's rows are released outside the measurement
    rows.reserve(draws.size());
    for (std::size_t i = 0; i < draws.size(); ++i) {
      frame::Row row = frame::acquire_row(1);
      row[0] = i % 2 ? frame::SlotValue::integer(static_cast<std::int64_t>(draws[i]))
                     : frame::SlotValue::floating(static_cast<double>(draws[i]) / 3);
      rows.push_back(std::move(row));
    }
    state.ResumeTiming();
    operators::pipeline_par::sort_rows(rows, items, graph, layout);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_SortRowsMixedNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DistinctRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<frame::Row> rows;
    rows.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
      frame::Row row = frame::acquire_row(1);
      row[0] = frame::SlotValue::integer(i % 100'000);
      rows.push_back(std::move(row));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(eval::distinct_rows(std::move(rows)));
  }
}
BENCHMARK(BM_DistinctRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
