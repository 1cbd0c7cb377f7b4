// Parsing and rendering a typical statement end to end.
#include <benchmark/benchmark.h>

#include <string>

#include "cypher/ast/render.h"
#include "cypher/parser/parse_query.h"

namespace {

// About 250 bytes: UNWIND, WITH, WHERE, RETURN, ORDER BY, LIMIT.
const std::string kStatement =
    "UNWIND $rows AS row WITH row.id AS id, toLower(row.name) AS name, row.score * 1.5 AS score "
    "WHERE score > 10 AND name STARTS WITH 'a' OR id IN [1, 2, 3] "
    "RETURN id, name, score, CASE WHEN score > 100 THEN 'high' ELSE 'low' END AS band "
    "ORDER BY score DESC, id LIMIT 25";

void BM_ParseStatement(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = lumivale::cypher::parser::parse_query(kStatement);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStatement.size()));
  state.counters["bytes"] = static_cast<double>(kStatement.size());
}
BENCHMARK(BM_ParseStatement);

void BM_RenderStatement(benchmark::State& state) {
  const auto parsed = lumivale::cypher::parser::parse_query(kStatement);
  std::string out;
  for (auto _ : state) {
    out.clear();
    lumivale::cypher::ast::render_debug(parsed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["chars"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderStatement);

}  // namespace
