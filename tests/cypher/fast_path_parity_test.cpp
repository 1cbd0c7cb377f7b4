// Every shortcut gives the rows and order of plain evaluation: Sort's node-property key paths
// (one variable, several variables, integer columns) against the same items forced through the
// evaluator, at 64 and 65 rows; the copy-map projection against the general projection.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/executor/expand_rows.h"
#include "cypher/executor/scan_filter_project.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/projection_operators.h"
#include "cypher/operators/sort_operator.h"
#include "eval_test_util.h"
#include "operator_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::operators;
using core::PropertyValue;
using cypher::testing::drain;
using cypher::testing::parse_expr;
using cypher::testing::ScriptedInput;

namespace {

enum class Scores { Integers, Mixed, SomeMissing };

// Rows binding a and b to nodes (b picked with repeats) whose x and y follow `scores`.
struct ParityFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<std::uint64_t> nodes;
  ParityFixture(Scores scores, std::size_t n) {
    layout.add_variable("a", 0);
    layout.add_variable("b", 0);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) {
      core::PropertyMap props;
      const std::int64_t x = static_cast<std::int64_t>(rng() % 7) - 3;
      if (scores == Scores::Mixed && i % 3 == 0) {
        props.emplace("x", PropertyValue(static_cast<double>(x) + 0.5));
      } else if (!(scores == Scores::SomeMissing && i % 4 == 0)) {
        props.emplace("x", PropertyValue(x));
      }
      props.emplace("y", PropertyValue(static_cast<std::int64_t>(rng() % 5)));
      nodes.push_back(graph.create_node({"L"}, std::move(props)));
    }
  }
  std::vector<frame::Row> rows() const {
    std::vector<frame::Row> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      frame::Row row = frame::acquire_row(2);
      row[0] = frame::SlotValue::node_ref(nodes[i]);
      row[1] = frame::SlotValue::node_ref(nodes[(i * 7) % 5]);
      out.push_back(std::move(row));
    }
    return out;
  }
  std::vector<std::uint64_t> sorted_ids(const std::vector<std::pair<std::string, bool>>& keys) {
    std::vector<ast::SortItem> items;
    for (const auto& [text, asc] : keys) items.push_back({parse_expr(text), asc});
    Sort op(std::make_unique<ScriptedInput>(rows()), items);
    std::vector<std::uint64_t> ids;
    for (const frame::Row& row : drain(op, graph, layout)) ids.push_back(row[0].node_id());
    return ids;
  }
};

// The same item evaluated by the tree walker instead of read in a batch.
std::string evaluated(const std::string& property) {
  return "CASE WHEN true THEN " + property + " END";
}

TEST(FastPathParity, SortNodePropertyPathsEqualEvaluation) {
  const std::vector<std::vector<std::pair<std::string, bool>>> orders = {
      {{"a.x", true}},
      {{"a.x", false}},
      {{"a.x", false}, {"a.y", true}},
      {{"a.x", true}, {"b.y", false}},
      {{"b.y", true}},
  };
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    for (std::size_t n : {64u, 65u, 300u}) {
      ParityFixture f(scores, n);
      for (const auto& order : orders) {
        std::vector<std::pair<std::string, bool>> forced;
        for (const auto& [text, asc] : order) forced.emplace_back(evaluated(text), asc);
        EXPECT_EQ(f.sorted_ids(order), f.sorted_ids(forced))
            << "scores " << static_cast<int>(scores) << ", rows " << n << ", first key "
            << order.front().first;
      }
    }
  }
}

TEST(FastPathParity, SortWithNullVariablesUsesEvaluation) {
  ParityFixture f(Scores::Integers, 80);
  std::vector<frame::Row> rows = f.rows();
  for (std::size_t i = 0; i < rows.size(); i += 5) rows[i][1] = frame::SlotValue::null();
  std::vector<ast::SortItem> items;
  items.push_back({parse_expr("b.y"), true});
  Sort op(std::make_unique<ScriptedInput>(std::move(rows)), items);
  auto out = drain(op, f.graph, f.layout);
  ASSERT_EQ(out.size(), 80u);
  for (std::size_t i = 64; i < 80; ++i) EXPECT_TRUE(out[i][1].is_null()) << i;
}

TEST(FastPathParity, CopyMapProjectionEqualsGeneralProjection) {
  ParityFixture f(Scores::Mixed, 50);
  f.layout.add_variable("c", 0);
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_expr("b"), std::nullopt, std::string("b")});
  items.push_back({parse_expr("a"), std::string("c"), std::nullopt});
  ast::Expr always = parse_expr("true");
  Projection fast(std::make_unique<ScriptedInput>(f.rows()), items, nullptr, false);
  Projection general(std::make_unique<ScriptedInput>(f.rows()), items, &always, false);
  auto x = drain(fast, f.graph, f.layout);
  auto y = drain(general, f.graph, f.layout);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t r = 0; r < x.size(); ++r) {
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(debug_value_text(frame::slot_to_value(x[r][s])),
                debug_value_text(frame::slot_to_value(y[r][s])))
          << r << "/" << s;
    }
  }
}

TEST(FastPathParity, ProjectRowsStrategiesEqualEvaluation) {
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    ParityFixture f(scores, 120);
    for (const char* column : {"x1", "x2", "y1", "d"}) f.layout.add_variable(column, 8);
    auto project = [&](bool forced, bool distinct) {
      std::vector<ast::ProjectionItem> items;
      auto add = [&](const std::string& text, const char* alias) {
        items.push_back(
            {parse_expr(forced ? evaluated(text) : text), std::string(alias), std::nullopt});
      };
      if (distinct) {
        add("a.x", "d");
      } else {
        add("a.x", "x1");
        add("a.x", "x2");
        add("b.y", "y1");
      }
      Projection op(std::make_unique<ScriptedInput>(f.rows()), items, nullptr, distinct);
      std::vector<std::string> out;
      for (const frame::Row& row : drain(op, f.graph, f.layout)) {
        std::string line;
        for (std::size_t s = 0; s < row.size(); ++s) {
          line += debug_value_text(frame::slot_to_value(row[s])) + "|";
        }
        out.push_back(line);
      }
      return out;
    };
    for (bool distinct : {false, true}) {
      EXPECT_EQ(project(false, distinct), project(true, distinct))
          << "scores " << static_cast<int>(scores) << (distinct ? " distinct" : "");
    }
  }
}

}  // namespace

namespace {

// The distinct end nodes of the operator equal those of the general expansion with DISTINCT, for
// directed patterns with min_hops at most 1 (where walk and trail reachability agree).
TEST(DistinctExpandParity, DirectedPatternsMatchTheGeneralExpansion) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  std::mt19937 rng(11);
  std::vector<std::uint64_t> extra;
  for (int i = 0; i < 30; ++i) extra.push_back(graph.create_node({}, {}));
  for (int i = 0; i < 90; ++i) {
    graph.create_edge(extra[rng() % extra.size()], extra[rng() % extra.size()],
                      rng() % 2 ? "A" : "B", {});
  }
  frame::FrameLayout layout;
  layout.add_variable("a", 0);
  layout.add_variable("b", 0);
  const std::vector<std::string> any;
  const std::vector<std::string> only_a = {"A"};
  for (core::Direction dir : {core::kOutgoing, core::kIncoming}) {
    for (auto [min, max] : std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {1, 3}, {0, 4}}) {
      for (const auto* types : {&any, &only_a}) {
        std::vector<frame::Row> starts;
        for (std::uint64_t id : graph.all_node_ids()) {
          frame::Row row = frame::acquire_row(2);
          row[0] = frame::SlotValue::node_ref(id);
          starts.push_back(std::move(row));
        }
        operators::DistinctExpandSpec spec;
        spec.from = "a";
        spec.to = "b";
        spec.min_hops = min;
        spec.max_hops = max;
        spec.direction = dir;
        spec.types = *types;
        operators::DistinctExpand op(std::make_unique<ScriptedInput>(std::move(starts)), spec);
        std::map<std::uint64_t, std::set<std::uint64_t>> fast;
        for (const frame::Row& row : drain(op, graph, layout)) {
          EXPECT_TRUE(fast[row[0].node_id()].insert(row[1].node_id()).second) << "duplicate";
        }
        std::map<std::uint64_t, std::set<std::uint64_t>> general;
        for (std::uint64_t id : graph.all_node_ids()) {
          for (const auto& path : executor::enumerate_var_length_paths(
                   graph, id, dir, *types, static_cast<std::uint64_t>(min),
                   static_cast<std::uint64_t>(max))) {
            general[id].insert(path.end);
          }
        }
        EXPECT_EQ(fast, general) << "dir " << int(dir) << " hops " << min << ".." << max;
      }
    }
  }
}

}  // namespace

namespace {

// The fused scan's batched and integer-column routes give the rows of its row-by-row route.
TEST(FastPathParity, ScanFilterProjectRoutesEqualEvaluation) {
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    ParityFixture f(scores, 2500);
    f.layout = frame::FrameLayout();
    for (const char* v : {"a", "x", "y"}) f.layout.add_variable(v, 8);
    ast::Expr filter = parse_expr("a.y <> 2");
    for (std::optional<std::uint64_t> limit :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(7)}) {
      for (bool distinct : {false, true}) {
        if (distinct && limit) continue;
        auto scan = [&](bool forced) {
          std::vector<ast::ProjectionItem> items;
          items.push_back(
              {parse_expr(forced ? evaluated("a.x") : "a.x"), std::string("x"), std::nullopt});
          if (!distinct) {
            items.push_back(
                {parse_expr(forced ? evaluated("a.y") : "a.y"), std::string("y"), std::nullopt});
          }
          executor::ScanFilterProjectSpec spec{
              "a", std::string_view("L"), &filter, items, distinct, limit};
          std::vector<std::string> out;
          for (const frame::Row& row : executor::scan_filter_project(spec, f.graph, f.layout)) {
            out.push_back(debug_value_text(frame::slot_to_value(row[1])) + "|" +
                          debug_value_text(frame::slot_to_value(row[2])));
          }
          return out;
        };
        auto fast = scan(false);
        EXPECT_EQ(fast, scan(true)) << "scores " << static_cast<int>(scores);
        if (limit) EXPECT_EQ(fast.size(), *limit);
      }
    }
  }
}

}  // namespace
