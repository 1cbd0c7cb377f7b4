// The running property-aggregate states must answer exactly as the row-by-row aggregate
// functions, whole or split into parts and merged.
#include "cypher/operators/partial_agg.h"

#include <gtest/gtest.h>

#include "core/graph/graph_store.h"
#include "cypher/eval/compute_aggregate.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using core::PropertyValue;
using operators::PartialAgg;
using operators::PropertyAggKind;
using operators::PropertyAggSpec;

using Cells = std::vector<std::optional<PropertyValue>>;

template <class F>
std::string outcome(F&& f) {
  try {
    return debug_value_text(f());
  } catch (const CypherError& e) {
    return e.what();
  }
}

// Folds cells [from, to) into a fresh state.
PartialAgg fold(PropertyAggKind kind, const Cells& cells, std::size_t from, std::size_t to) {
  const operators::PropertyColumnMap columns{{"p", 0}};
  const PropertyAggSpec spec{
      kind == PropertyAggKind::CountRows ? std::nullopt : std::optional<std::string>("p"), 0, kind};
  PartialAgg state = PartialAgg::make(kind);
  for (std::size_t i = from; i < to; ++i) state.accumulate_value(spec, Cells{cells[i]}, columns);
  return state;
}

std::string by_rows(const char* function, const Cells& cells) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("x", frame::kGenericBindingKind);
  std::vector<frame::Row> rows;
  for (const auto& c : cells) {
    frame::Row row = frame::acquire_row(1);
    if (c) row[0] = frame::slot_from_value(property_to_value(*c));
    rows.push_back(std::move(row));
  }
  std::vector<const frame::Row*> refs;
  for (const auto& r : rows) refs.push_back(&r);
  std::vector<ast::Expr> args;
  if (std::string_view(function) != "countrows") args.push_back(testing::parse_expr("x"));
  const std::string name = std::string_view(function) == "countrows" ? "count" : function;
  return outcome([&] { return eval::compute_aggregate(name, false, args, refs, graph, layout); });
}

TEST(AggregationPartialStates, FollowTheRowFunctions) {
  const std::int64_t kMax = 9223372036854775807;
  const std::vector<Cells> inputs = {
      {},
      {std::nullopt, PropertyValue()},
      {1, 2},
      {3, 2.5},
      {2, 2.0},
      {2.0, 2},
      {"a", 1},
      {1, "a"},
      {false, true},
      {kMax, 1},
      {kMax, 1, -1},
      {kMax, 1, 0.5},
      {0.5, kMax, 1},
      {1, "s"},
      {"b", std::nullopt, "a"},
  };
  const std::pair<PropertyAggKind, const char*> kinds[] = {
      {PropertyAggKind::CountRows, "countrows"},
      {PropertyAggKind::CountProperty, "count"},
      {PropertyAggKind::Min, "min"},
      {PropertyAggKind::Max, "max"},
      {PropertyAggKind::Sum, "sum"},
      {PropertyAggKind::Avg, "avg"},
  };
  for (const auto& cells : inputs) {
    for (const auto& [kind, name] : kinds) {
      const std::string want = by_rows(name, cells);
      EXPECT_EQ(outcome([&] { return fold(kind, cells, 0, cells.size()).finish(); }), want)
          << name << " over " << cells.size() << " cells";
      // Every split into two parts, merged.
      for (std::size_t cut = 0; cut <= cells.size(); ++cut) {
        const std::string merged = outcome([&] {
          PartialAgg total = fold(kind, cells, 0, cut);
          total.merge(fold(kind, cells, cut, cells.size()));
          return total.finish();
        });
        EXPECT_EQ(merged, want) << name << " cut at " << cut;
      }
    }
  }
}

TEST(AggregationPartialStates, ColumnBatches) {
  operators::ColumnBatch batch;
  batch.columns = 2;
  batch.values = {5, 0, 3, 0, 9, 0};
  batch.present = {1, 0, 1, 0, 0, 0};
  PartialAgg min = PartialAgg::make(PropertyAggKind::Min);
  min.accumulate_column(PropertyAggKind::Min, batch, 0, 3);
  EXPECT_EQ(debug_value_text(min.finish()), "3");
  PartialAgg sum = PartialAgg::make(PropertyAggKind::Sum);
  sum.accumulate_column(PropertyAggKind::Sum, batch, 0, 3);
  EXPECT_EQ(debug_value_text(sum.finish()), "8");
  PartialAgg count = PartialAgg::make(PropertyAggKind::CountProperty);
  count.accumulate_column(PropertyAggKind::CountProperty, batch, 1, 3);
  EXPECT_EQ(debug_value_text(count.finish()), "0");
  // A held string outranks integers by the value order, as min() over rows.
  PartialAgg held = PartialAgg::make(PropertyAggKind::Min);
  held.accumulate_value({std::string("p"), 0, PropertyAggKind::Min}, Cells{PropertyValue("a")},
                        operators::PropertyColumnMap{{"p", 0}});
  held.accumulate_column(PropertyAggKind::Min, batch, 0, 3);
  EXPECT_EQ(debug_value_text(held.finish()), "'a'");
}

}  // namespace
}  // namespace lumivale::cypher
