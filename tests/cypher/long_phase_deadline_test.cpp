// The long phases of a statement that pull no rows end at its deadline: the sort of rows an eager
// operator hands over whole, the making of the records, and the finishing of many groups (plain,
// DISTINCT, collect), each on one thread and on the pool. The deadline has passed before the phase
// starts and nothing before it asks, so only the phase's own checks can end it.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/sort_operator.h"
#include "eval_test_util.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;
using lumivale::cypher::testing::parse_expr;

namespace {

// Above the sizes from which sorts, record making and moves go to the pool.
constexpr std::size_t kRows = 200'000;
constexpr std::size_t kNodes = 1000;

// Hands its rows over whole, as an eager aggregation hands its groups to the Sort above it.
class HeldRows final : public operators::BufferedOperator {
 public:
  explicit HeldRows(std::vector<frame::Row> rows) : rows_(std::move(rows)) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess&,
                                       const frame::FrameLayout&) override {
    return std::move(rows_);
  }

 private:
  std::vector<frame::Row> rows_;
};

// Rows of integers, strings, lists, mixed numbers and nodes with a property.
struct Fixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<std::uint64_t> nodes;

  Fixture() {
    for (const char* name : {"a", "b", "s", "l", "f", "n"}) {
      layout.add_variable(name, frame::kGenericBindingKind);
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props;
      props.emplace("x", static_cast<std::int64_t>((i * 37) % 101));
      nodes.push_back(graph.create_node({"U"}, std::move(props)));
    }
  }

  std::vector<frame::Row> rows() const {
    std::vector<frame::Row> out;
    out.reserve(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
      const auto i = static_cast<std::int64_t>(r);
      frame::Row row = frame::acquire_row(layout.size());
      row[0] = frame::SlotValue::integer(i % 1000);
      row[1] = frame::SlotValue::integer((i * 7919) % 200'003);
      row[2] = frame::slot_from_value(CypherValue::string("s" + std::to_string((i * 31) % 9973)));
      std::vector<CypherValue> list;
      list.push_back(CypherValue::integer(i % 13));
      list.push_back(CypherValue::integer(i));
      row[3] = frame::slot_from_value(CypherValue::list(std::move(list)));
      row[4] = r % 2 == 0 ? frame::SlotValue::integer(i % 977)
                          : frame::slot_from_value(CypherValue::floating(0.5 + (i % 977)));
      row[5] = frame::SlotValue::node_ref(nodes[r % kNodes]);
      out.push_back(std::move(row));
    }
    return out;
  }
};

// Runs `phase` under a statement whose deadline has passed, on an arena of `threads`: the error
// it ends with ("" where it finished).
std::string ended_by(int threads, const std::function<void()>& phase) {
  eval::QueryContext context;
  context.deadline_ns = platform::monotonic_ns() - 1;
  std::string error;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    eval::QueryContextGuard guard(context);
    try {
      phase();
    } catch (const CypherError& e) {
      error = e.what();
    }
  });
  return error;
}

bool timed_out(const std::string& error) {
  return error.find(eval::kQueryTimedOutMessage) != std::string::npos;
}

TEST(LongPhaseDeadline, SortOfHandedOverRowsEndsAtTheDeadline) {
  Fixture f;
  // One per way the keys are ordered: plain words, strings, any values, mixed numbers, node
  // properties read in a batch, keys evaluated per row.
  const std::vector<std::vector<std::pair<std::string, bool>>> orders = {
      {{"a", false}, {"b", true}},   {{"s", true}},     {{"l", true}}, {{"f", false}},
      {{"n.x", true}, {"b", false}}, {{"a + b", true}},
  };
  for (const auto& order : orders) {
    std::vector<ast::SortItem> items;
    for (const auto& [text, ascending] : order) items.push_back({parse_expr(text), ascending});
    for (const int threads : {1, 8}) {
      const std::string error = ended_by(threads, [&] {
        operators::Sort sort(std::make_unique<HeldRows>(f.rows()), items);
        (void)sort.next(f.graph, f.layout);
      });
      EXPECT_TRUE(timed_out(error))
          << order.front().first << " on " << threads << " threads: '" << error << "'";
    }
  }
}

TEST(LongPhaseDeadline, MakingManyRecordsEndsAtTheDeadline) {
  Fixture f;
  const std::vector<std::vector<std::string>> column_sets = {
      {"a", "b"}, {"s", "l"}, {"n", "f"}, {"a", "s", "l", "f", "n"}};
  for (const auto& columns : column_sets) {
    std::vector<std::optional<std::size_t>> slots;
    for (const std::string& c : columns) slots.push_back(f.layout.slot_of(c));
    for (const int threads : {1, 8}) {
      std::vector<frame::Row> rows = f.rows();
      const std::string error =
          ended_by(threads, [&] { (void)executor::rows_to_records(rows, slots, f.graph, true); });
      EXPECT_TRUE(timed_out(error))
          << columns.front() << " on " << threads << " threads: '" << error << "'";
    }
  }
}

TEST(LongPhaseDeadline, FinishingManyGroupsEndsAtTheDeadline) {
  Fixture f;
  const auto item = [](std::string_view text, std::string alias) {
    return ast::ProjectionItem{parse_expr(text), std::move(alias), std::nullopt};
  };
  f.layout.add_variable("k", frame::kGenericBindingKind);
  f.layout.add_variable("out", frame::kGenericBindingKind);
  const std::vector<std::string> aggregates = {"count(a)", "count(DISTINCT s)", "collect(l)",
                                               "sum(f)"};
  const std::vector<frame::Row> rows = f.rows();
  for (const std::string& aggregate : aggregates) {
    std::vector<ast::ProjectionItem> keys, items;
    keys.push_back(item("b", "k"));
    items.push_back(item(aggregate, "out"));
    for (const std::size_t partitions : {std::size_t{1}, std::size_t{8}}) {
      operators::GroupedAggregation aggregation(keys, items);
      if (partitions > 1) aggregation.make_partial(0, partitions, false);
      for (const frame::Row& row : rows) aggregation.add(row, f.graph, f.layout);
      const std::string error = ended_by(1, [&] { (void)aggregation.finish(f.graph, f.layout); });
      EXPECT_TRUE(timed_out(error))
          << aggregate << " in " << partitions << " partitions: '" << error << "'";
    }
  }
}

}  // namespace
