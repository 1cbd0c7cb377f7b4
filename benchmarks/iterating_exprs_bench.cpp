// A filtered list comprehension and a summing reduce over a million-integer parameter, and reduces
// whose accumulator is a list that every step wraps or extends, over ranges of growing length (a
// step that copies the accumulator makes the time grow with the square of the length).
#include <benchmark/benchmark.h>

#include <string>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/parser/parse_query.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

void run(benchmark::State& state, const std::string& text) {
  static eval::QueryContext context = [] {
    eval::QueryContext c;
    CypherValue::List items;
    items.reserve(1'000'000);
    for (std::int64_t i = 0; i < 1'000'000; ++i) items.push_back(CypherValue::integer(i));
    c.parameters.emplace("l", CypherValue::list(std::move(items)));
    return c;
  }();
  eval::QueryContextGuard guard(context);
  ast::ParsedStatement parsed = parser::parse_query("RETURN " + text);
  const ast::Expr& expr = parsed.statement.as<ast::RegularQuery>()
                              ->single.final_part.return_clause->items.items[0]
                              .expr;
  frame::FrameLayout layout;
  frame::collect_expr_variables(expr, layout);
  frame::Row row = frame::acquire_row(layout.size());
  core::GraphStore graph;
  for (auto _ : state) benchmark::DoNotOptimize(eval::eval_expr(expr, row, graph, layout));
}

void BM_FilteredComprehensionMillion(benchmark::State& state) {
  run(state, "[x IN $l WHERE x % 2 = 0 | x * 2]");
}
BENCHMARK(BM_FilteredComprehensionMillion)->Unit(benchmark::kMillisecond);

void BM_ReduceSumMillion(benchmark::State& state) { run(state, "reduce(s = 0, x IN $l | s + x)"); }
BENCHMARK(BM_ReduceSumMillion)->Unit(benchmark::kMillisecond);

void BM_ReduceNestingList(benchmark::State& state) {
  run(state, "size(reduce(acc = [], i IN range(1, " + std::to_string(state.range(0)) + ") | [acc]))");
}
BENCHMARK(BM_ReduceNestingList)->RangeMultiplier(4)->Range(1000, 16000)->Unit(benchmark::kMillisecond);

void BM_ReduceAppendingList(benchmark::State& state) {
  run(state, "size(reduce(acc = [], i IN range(1, " + std::to_string(state.range(0)) + ") | acc + [i]))");
}
BENCHMARK(BM_ReduceAppendingList)->RangeMultiplier(4)->Range(1000, 16000)->Unit(benchmark::kMillisecond);

}  // namespace
