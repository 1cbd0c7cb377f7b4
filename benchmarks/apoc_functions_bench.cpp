// The pure apoc.* functions: the name lookup (every name and a near-miss of each), a small call
// through the evaluator against the core reduce over the same list, and the heavier bodies on
// large inputs (sort, pairwise toset, flatten, JSON reading and sorted JSON writing).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/functions/apoc/call_function.h"
#include "cypher/functions/apoc/name_table.h"
#include "cypher/parser/parse_query.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

using List = CypherValue::List;

// Every name, and beside it a name of the same length that differs in its last byte.
std::vector<std::string> lookup_names() {
  std::vector<std::string> names;
  for (const auto& e : functions::apoc::all_names()) {
    names.emplace_back(e.name);
    std::string miss(e.name);
    miss.back() = miss.back() == 'q' ? 'j' : 'q';
    names.push_back(std::move(miss));
  }
  return names;
}

void BM_NameLookupHitsAndMisses(benchmark::State& state) {
  const std::vector<std::string> names = lookup_names();
  for (auto _ : state) {
    for (const std::string& n : names) benchmark::DoNotOptimize(functions::apoc::find_name(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_NameLookupHitsAndMisses);

ast::Expr parse_expr(const std::string& text) {
  auto parsed = parser::parse_query("RETURN " + text);
  auto* q = parsed.statement.as<ast::RegularQuery>();
  return std::move(q->single.final_part.return_clause->items.items.at(0).expr);
}

void eval_loop(benchmark::State& state, const std::string& text) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("s", 0);
  layout.add_variable("x", 1);
  frame::Row row = frame::acquire_row(2);
  const ast::Expr expr = parse_expr(text);
  for (auto _ : state) benchmark::DoNotOptimize(eval::eval_expr(expr, row, graph, layout));
}

void BM_EvalApocCollSumOfThree(benchmark::State& state) {
  eval_loop(state, "apoc.coll.sum([1, 2, 3])");
}
BENCHMARK(BM_EvalApocCollSumOfThree);

void BM_EvalReduceSumOfThree(benchmark::State& state) {
  eval_loop(state, "reduce(s = 0.0, x IN [1, 2, 3] | s + x)");
}
BENCHMARK(BM_EvalReduceSumOfThree);

void call(benchmark::State& state, const char* name, const std::vector<CypherValue>& args) {
  for (auto _ : state) benchmark::DoNotOptimize(functions::apoc::call_function(name, args));
}

CypherValue integers(std::int64_t n, std::int64_t stride) {
  List l;
  l.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) l.push_back(CypherValue::integer((i * stride) % n));
  return CypherValue::list(std::move(l));
}

void BM_SortHundredThousandIntegers(benchmark::State& state) {
  call(state, "apoc.coll.sort", {integers(100'000, 7919)});
}
BENCHMARK(BM_SortHundredThousandIntegers)->Unit(benchmark::kMillisecond);

void BM_ToSetThousandDistinctIntegers(benchmark::State& state) {
  call(state, "apoc.coll.toset", {integers(1'000, 1)});
}
BENCHMARK(BM_ToSetThousandDistinctIntegers)->Unit(benchmark::kMillisecond);

// Three levels of 10 x 10 x 10 keys: 1,000 leaves.
CypherValue three_level_map() {
  CypherValue::Map top;
  for (int a = 0; a < 10; ++a) {
    CypherValue::Map mid;
    for (int b = 0; b < 10; ++b) {
      CypherValue::Map low;
      for (int c = 0; c < 10; ++c) low.emplace("k" + std::to_string(c), CypherValue::integer(c));
      mid.emplace("k" + std::to_string(b), CypherValue::map(std::move(low)));
    }
    top.emplace("k" + std::to_string(a), CypherValue::map(std::move(mid)));
  }
  return CypherValue::map(std::move(top));
}

void BM_FlattenThousandLeaves(benchmark::State& state) {
  call(state, "apoc.map.flatten", {three_level_map()});
}
BENCHMARK(BM_FlattenThousandLeaves)->Unit(benchmark::kMicrosecond);

// About 1 MB: an object of 20,000 members, each a small object with a number, a text and a list.
std::string one_megabyte_object() {
  std::string text = "{";
  for (int i = 0; text.size() < 1'000'000; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":{\"n\":" + std::to_string(i) +
            ",\"s\":\"some text here\",\"l\":[1,2.5,true,null]}";
  }
  return text + "}";
}

void BM_FromJsonMapOneMegabyte(benchmark::State& state) {
  call(state, "apoc.convert.fromjsonmap", {CypherValue::string(one_megabyte_object())});
}
BENCHMARK(BM_FromJsonMapOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ToSortedJsonMapTenThousandKeys(benchmark::State& state) {
  CypherValue::Map map;
  for (int i = 0; i < 10'000; ++i) {
    map.emplace((i % 2 ? "Key" : "key") + std::to_string(i), CypherValue::integer(i));
  }
  call(state, "apoc.convert.tosortedjsonmap", {CypherValue::map(std::move(map))});
}
BENCHMARK(BM_ToSortedJsonMapTenThousandKeys)->Unit(benchmark::kMillisecond);

}  // namespace
