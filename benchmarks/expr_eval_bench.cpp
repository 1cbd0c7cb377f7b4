// Expression evaluation hot paths: a compiled and a tree-walked property predicate over rows of
// node ids from a store of 1,000,000 nodes, compiled integer arithmetic over slots, and the row
// pool's acquire/release pair. Items processed = rows evaluated.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/bytecode/program.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/parser/parse_query.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::size_t kNodes = 1'000'000;

ast::Expr parse_expr(const std::string& text) {
  auto parsed = parser::parse_query("RETURN " + text);
  auto* q = parsed.statement.as<ast::RegularQuery>();
  return std::move(q->single.final_part.return_clause->items.items.at(0).expr);
}

struct NodeFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<frame::Row> rows;

  NodeFixture() {
    layout.add_variable("n", 0);
    static const char* kNames[] = {"Ann", "Bob", "Alice", "Carl", "Abe", "Dora"};
    rows.reserve(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props{{"age", static_cast<std::int64_t>(i % 80)},
                              {"name", core::PropertyValue(kNames[i % 6])}};
      const auto id = graph.create_node({"Person"}, std::move(props));
      frame::Row row = frame::acquire_row(1);
      row[0] = frame::SlotValue::node_ref(id);
      rows.push_back(std::move(row));
    }
  }
};

NodeFixture& node_fixture() {
  static auto* fixture = new NodeFixture();
  return *fixture;
}

const char* const kPredicate = "n.age > 30 AND n.name STARTS WITH 'A'";

void BM_CompiledNodePredicate(benchmark::State& state) {
  auto& f = node_fixture();
  ast::Expr e = parse_expr(kPredicate);
  auto program = bytecode::Program::compile(e, f.layout);
  std::size_t passed = 0;
  for (auto _ : state) {
    for (const auto& row : f.rows) passed += program->eval(row, f.graph);
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_CompiledNodePredicate)->Unit(benchmark::kMillisecond);

void BM_TreeWalkedNodePredicate(benchmark::State& state) {
  auto& f = node_fixture();
  ast::Expr e = parse_expr(kPredicate);
  std::size_t passed = 0;
  for (auto _ : state) {
    for (const auto& row : f.rows) {
      passed += eval::condition_truth(eval::eval_expr(e, row, f.graph, f.layout)).value_or(false);
    }
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeWalkedNodePredicate)->Unit(benchmark::kMillisecond);

void BM_CompiledIntegerArithmetic(benchmark::State& state) {
  frame::FrameLayout layout;
  layout.add_variable("a", 8);
  layout.add_variable("b", 8);
  layout.add_variable("c", 8);
  constexpr std::size_t kRows = 4096;
  std::vector<frame::Row> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    frame::Row row = frame::acquire_row(3);
    row[0] = frame::SlotValue::integer(static_cast<std::int64_t>(i));
    row[1] = frame::SlotValue::integer(static_cast<std::int64_t>(i % 7));
    row[2] = frame::SlotValue::integer(4000);
    rows.push_back(std::move(row));
  }
  core::GraphStore graph;
  ast::Expr e = parse_expr("a * 2 + b > c");
  auto program = bytecode::Program::compile(e, layout);
  std::size_t passed = 0;
  for (auto _ : state) {
    for (const auto& row : rows) passed += program->eval(row, graph);
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CompiledIntegerArithmetic);

void BM_AcquireReleaseRow16(benchmark::State& state) {
  { frame::Row warm = frame::acquire_row(16); }
  for (auto _ : state) {
    frame::Row row = frame::acquire_row(16);
    benchmark::DoNotOptimize(row.slots().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcquireReleaseRow16);

}  // namespace
