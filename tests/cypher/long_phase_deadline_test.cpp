// The long phases of a statement that pull no rows end at its deadline: the sort of rows an eager
// operator hands over whole, the making of the records, and the finishing of many groups (plain,
// DISTINCT, collect), each on one thread and on the pool. The deadline has passed before the phase
// starts and nothing before it asks, so only the phase's own checks can end it. Then whole
// statements, one per route that answers aggregations over chains and per operator of the general
// path, compiled in time and run past their deadline on a graph with a hub: each ends with the
// time-out and leaves nothing charged.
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
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/chain_node_pairs.h"
#include "cypher/operators/chain_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_group_classes.h"
#include "cypher/operators/folded_groups.h"
#include "cypher/operators/folded_start_counts.h"
#include "cypher/operators/sort_operator.h"
#include "eval_test_util.h"
#include "platform/clock.h"
#include "statement_run_util.h"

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

// :User nodes with id, name and age, four :Friend relationships out of each to nodes drawn over
// the graph, and a hub every tenth node befriends and that befriends every seventh: paths through
// the hub make the walks long, and a route that never asks the deadline runs to its end.
struct HubGraph {
  core::GraphStore graph;

  explicit HubGraph(std::size_t users) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < users; ++i) {
      core::PropertyMap props;
      props.emplace("id", static_cast<std::int64_t>(i));
      props.emplace("name", "u" + std::to_string(i % 997));
      if (i % 11 != 0) props.emplace("age", static_cast<std::int64_t>(18 + (i * 37) % 50));
      ids.push_back(graph.create_node({"User"}, std::move(props)));
    }
    for (std::size_t i = 0; i < users; ++i) {
      for (std::size_t j = 1; j <= 4; ++j) {
        graph.create_edge(ids[i], ids[(i * 7919 + j * 104'729) % users], "Friend", {});
      }
      if (i % 10 == 1) graph.create_edge(ids[i], ids[0], "Friend", {});
      if (i % 7 == 2) graph.create_edge(ids[0], ids[i], "Friend", {});
    }
  }
};

struct RouteCase {
  const char* route;
  // The route's count on this thread (of its answers, or where `on_start` of its starts); none
  // for the general path.
  std::uint64_t (*runs)();
  bool shortcuts;
  const char* text;
  bool on_start = false;
};

std::uint64_t folded_chain_answers() { return operators::folded_chain_runs(); }
std::uint64_t folded_group_answers() { return operators::folded_group_runs(); }
std::uint64_t folded_class_answers() { return operators::folded_class_runs(); }
std::uint64_t start_count_answers() { return operators::folded_start_count_runs(); }
std::uint64_t node_pair_answers() { return operators::node_pairs_runs(); }
std::uint64_t counted_answers() { return operators::counted_expansion_runs(); }
std::uint64_t chain_walk_answers() { return operators::chain_walk_runs(); }

// One statement per route and per operator family of the general path.
const RouteCase kRouteCases[] = {
    {"folded chain", folded_chain_answers, true,
     "MATCH (a:User)-[:Friend]->()-[:Friend]->()-[:Friend]->(d) WHERE d.age > 20 "
     "RETURN count(d.name) AS c"},
    {"folded groups", folded_group_answers, true,
     "MATCH (a:User)-[:Friend]->()-[:Friend]->(c)<-[:Friend]-(d)-[]-(e) "
     "OPTIONAL MATCH (c)-[:Friend]->(o) RETURN d.id AS k, avg(e.age) AS a, max(o.age) AS m "
     "ORDER BY k DESC"},
    {"folded groups of two keys", folded_group_answers, true,
     "MATCH (a:User)<-[:Friend]-()<-[r:Friend]-()-[:Friend]->(d) WHERE type(r) = 'Friend' "
     "RETURN d.id AS k, a.name AS l, sum(DISTINCT d.age) AS s, min(d.age) AS m ORDER BY k, l"},
    {"folded groups keyed by both ends, ordered", folded_group_answers, true,
     "MATCH (a:User)-[:Friend]->()-[:Friend]->(c:User) "
     "RETURN c.age AS k, a.id AS l, count(c) AS n ORDER BY k DESC, l"},
    {"folded group classes", folded_class_answers, true,
     "MATCH (k:User)-[:Friend]-(x)<-[:Friend]-(a) "
     "RETURN k.id AS kk, count(*) AS n, sum(DISTINCT a.age) AS s"},
    {"folded start counts", start_count_answers, true,
     "MATCH (k:User)-[:Friend]->()-[:Friend]->(a:User) "
     "RETURN k.name AS kk, count(DISTINCT a) AS c, count(*) AS n"},
    {"chain node pairs", node_pair_answers, true,
     "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c RETURN count(*) AS n"},
    {"counted expand", counted_answers, true,
     "MATCH (a:User)-[:Friend]->()-[:Friend]->(c:User) RETURN c.age % 10 AS k, count(*) AS n, "
     "sum(c.age) AS s",
     true},
    {"chain walk", chain_walk_answers, true,
     "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.age < c.age "
     "RETURN a.name AS k, count(DISTINCT c.age) AS n"},
    {"grouped rows on the pool", nullptr, true,
     "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, collect(m.age) AS a"},
    {"expand and grouping", nullptr, false,
     "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN c.id AS k, count(*) AS n"},
    {"optional expand", nullptr, false,
     "MATCH (a:User)-[:Friend]->(b) OPTIONAL MATCH (b)-[:Friend]->(c)-[:Friend]->(d) "
     "RETURN a.id AS k, count(d) AS n"},
    {"variable length", nullptr, false,
     "MATCH (a:User)-[:Friend*1..3]->(b) RETURN b.id AS k, count(*) AS n"},
    {"distinct and sort", nullptr, false,
     "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN DISTINCT a.id AS x, c.id AS y "
     "ORDER BY x, y"},
    {"rows and records", nullptr, false,
     "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN a.name, b.id, c.age"},
};

// What a statement compiled with no deadline did when run with one `after_ns` from the end of
// its compiling (negative: already past).
struct Ended {
  std::string error;        // "" where it answered
  bool charged = false;     // memory left charged after it
  bool route_done = false;  // the route named answered before the end
  std::int64_t ran_ns = 0;  // from the end of compiling to the end
};

Ended run_with_deadline(const core::GraphAccess& graph, const RouteCase& c, std::int64_t after_ns) {
  eval::QueryContext context;
  context.aggregation_shortcuts = c.shortcuts;
  Ended ended;
  const std::uint64_t before = c.runs != nullptr ? c.runs() : 0;
  {
    eval::QueryContextGuard guard(context);
    struct EndStatement {
      ~EndStatement() { eval::reset_query_thread_state(); }
    } end;
    try {
      const executor::CompiledQuery compiled = executor::compile_query(c.text, graph);
      const std::int64_t begin = platform::monotonic_ns();
      context.deadline_ns = begin + after_ns;
      try {
        (void)executor::run_plan(compiled.plan, graph);
      } catch (const CypherError& e) {
        ended.error = e.what();
      }
      ended.ran_ns = platform::monotonic_ns() - begin;
    } catch (const CypherError& e) {
      ended.error = e.what();
    }
  }
  ended.charged = context.memory->held() != 0 || eval::charged_bytes_in_process() != 0;
  ended.route_done = c.runs != nullptr && !c.on_start && c.runs() != before;
  return ended;
}

TEST(LongPhaseDeadline, StatementsOnEveryRouteEndAtTheDeadline) {
  HubGraph hub(20'000);
  for (const RouteCase& c : kRouteCases) {
    if (c.on_start) {
      EXPECT_GE(cypher::testing::answers_while_run(hub.graph, c.text, c.runs, c.shortcuts), 1u)
          << c.route;
    }
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      // The route named answers the statement when it has the time; a deadline a sixteenth of
      // that time in ends the route itself, before it answers (a loop of the route that never
      // asks would run it to its end).
      std::int64_t took = 0;
      if (c.runs != nullptr && !c.on_start) {
        Ended in_time;
        arena.execute([&] { in_time = run_with_deadline(hub.graph, c, std::int64_t{1} << 50); });
        EXPECT_EQ(in_time.error, "") << c.route;
        EXPECT_TRUE(in_time.route_done) << c.route;
        took = in_time.ran_ns;
      }
      for (const std::int64_t after : {std::int64_t{-1}, took / 16}) {
        if (after >= 0 && took == 0) continue;
        Ended ended;
        arena.execute([&] { ended = run_with_deadline(hub.graph, c, after); });
        const std::string where = std::string(c.route) + " on " + std::to_string(threads) +
                                  " threads, deadline " + (after < 0 ? "past" : "mid-way");
        EXPECT_TRUE(timed_out(ended.error)) << where << ": '" << ended.error << "'";
        EXPECT_FALSE(ended.charged) << where << " left memory charged";
        EXPECT_FALSE(ended.route_done) << where << ": the route ran to its end";
      }
    }
  }
}

}  // namespace
