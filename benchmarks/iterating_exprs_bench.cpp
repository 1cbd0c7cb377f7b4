// A filtered list comprehension and a summing reduce over a million-integer parameter.
#include <benchmark/benchmark.h>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/parser/parse_query.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

void run(benchmark::State& state, const char* text) {
  static eval::QueryContext context = [] {
    eval::QueryContext c;
    CypherValue::List items;
    items.reserve(1'000'000);
    for (std::int64_t i = 0; i < 1'000'000; ++i) items.push_back(CypherValue::integer(i));
    c.parameters.emplace("l", CypherValue::list(std::move(items)));
    return c;
  }();
  eval::QueryContextGuard guard(context);
  ast::ParsedStatement parsed = parser::parse_query(std::string("RETURN ") + text);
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

}  // namespace
